#pragma once

// The frame clock of the private JACK server a benchmark started, against the
// monotonic clock.

#include "bench/BenchSupport.h"
#include "tests/support/JackServer.h"

#include <jack/jack.h>

namespace velcadi::bench {

constexpr double JackNominalFramesPerSecond = 48000; // the test server's rate

// The server's frame clock against the monotonic clock. A dummy driver on a
// loaded machine runs its cycles late and its frame count falls behind the
// wall clock; frames are turned into seconds at the rate measured over the send.
class FrameClock {
public:
    FrameClock() {
        jack_status_t status{};
        client_ = jack_client_open(test::JackServer::ClientName("clock").c_str(), JackNoStartServer,
                                   &status);
        if (client_)
            Mark(frames0_, ns0_);
    }
    ~FrameClock() {
        if (client_)
            (void)jack_client_close(client_);
    }
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;
    // Frames a second since construction; the nominal rate without a client.
    double FramesPerSecond() const {
        if (!client_)
            return JackNominalFramesPerSecond;
        jack_nframes_t frames = 0;
        std::int64_t ns = 0;
        Mark(frames, ns);
        return static_cast<double>(frames - frames0_) / static_cast<double>(ns - ns0_) *
               NsPerSecond;
    }

private:
    void Mark(jack_nframes_t& frames, std::int64_t& ns) const {
        frames = jack_frame_time(client_);
        ns = MonotonicNs();
    }
    jack_client_t* client_ = nullptr;
    jack_nframes_t frames0_ = 0;
    std::int64_t ns0_ = 0;
};

} // namespace velcadi::bench
