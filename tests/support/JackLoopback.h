#pragma once

// A JACK client of the test process that hands every MIDI event arriving at
// its input to its output in the same cycle: an interface whose output is
// cabled back to its input. A lossy one drops every dropEvery-th SysEx data
// byte on the way, as a bad interface or driver does.

#include "tests/support/JackTestClient.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velcadi::test {

class JackLoopback {
public:
    // Opens the client on the server of JACK_DEFAULT_SERVER (or PipeWire's);
    // Running() says whether it could. DropEvery 0: nothing is dropped.
    explicit JackLoopback(int dropEvery = 0);
    JackLoopback(const JackLoopback&) = delete;
    JackLoopback& operator=(const JackLoopback&) = delete;

    bool Running() const { return jack_.client != nullptr; }
    std::string InputPort() const { return jack_.name + ":in"; }
    std::string OutputPort() const { return jack_.name + ":out"; }
    // Any thread: the data bytes dropped so far.
    int Dropped() const { return dropped_.load(); }

private:
    static int Process(std::uint32_t frames, void* self);

    const int dropEvery_;
    bool ump_ = false;
    // Real-time thread's: data bytes seen, and the event being copied.
    long dataBytes_ = 0;
    std::vector<std::uint8_t> event_;
    std::atomic<int> dropped_{0};
    JackTestClient jack_; // last: closed first, so no callback outlives the rest
};

} // namespace velcadi::test
