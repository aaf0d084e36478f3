#pragma once

// A JACK client that holds up the server: while stalling, each of its cycles
// takes twice the server's period, so the server falls behind and reports an
// xrun to every client, as a client too slow for its period does.

#include "midi/backends/jack/JackHandles.h"

#include <atomic>
#include <string>

namespace velcadi::test {

class JackStaller {
public:
    // Opens the client on the server of JACK_DEFAULT_SERVER; Running() says
    // whether it could. It does not stall yet.
    JackStaller();
    JackStaller(const JackStaller&) = delete;
    JackStaller& operator=(const JackStaller&) = delete;
    // Closes the client.
    ~JackStaller();

    bool Running() const { return client_ != nullptr; }
    // Any thread: from the next cycle on, stall each cycle, or no longer.
    void Stall(bool on) { stalling_.store(on); }
    // Any thread: xruns the server has reported to this client so far.
    int XRuns() const { return xruns_.load(); }

private:
    static int Process(jack_nframes_t frames, void* self);
    static int XRun(void* self);

    std::atomic<bool> stalling_{false};
    std::atomic<int> xruns_{0};
    long cycleMicroseconds_ = 0;
    midi::jack::ClientHandle client_; // last: closed first, so no callback outlives the rest
};

} // namespace velcadi::test
