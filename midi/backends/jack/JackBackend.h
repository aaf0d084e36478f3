#pragma once

// The JACK backend: one JACK client that offers the MIDI ports of the other
// clients of a server that already runs (it never starts one). The real-time
// process callback only moves bytes between lock-free ring buffers and the
// ports; sinks and SendDone are called on an ordinary thread of the backend.

#include "midi/backends/Backend.h"

#include <chrono>
#include <memory>
#include <string>

namespace velcadi::midi {

// Closing a JACK client waits this long at most for the server to answer.
constexpr std::chrono::milliseconds JackCloseBound = std::chrono::seconds(3);
// Opening a JACK client waits this long at most for the server to answer: a
// loaded server can be slow to take a new client in.
constexpr std::chrono::milliseconds JackOpenBound = std::chrono::seconds(5);

struct JackBackendOptions {
    std::string clientName = "Velcadi";
    // Ports that end at a cable (flagged physical by the server) always get
    // blocks at the MIDI wire rate; this paces every port so, for bridges that
    // reach hardware without saying so.
    bool paceEveryPort = false;
    // The ports of PipeWire's sequencer bridge (JackBridgePorts.h) are devices
    // that the ALSA backend lists already: they are listed only where that
    // backend cannot reach the sequencer.
    bool listBridgePorts = true;
    // Past it, the backend says so on stderr and goes on; the close ends on a
    // thread of its own, or with the process.
    std::chrono::milliseconds closeBound = JackCloseBound;
    // Past it, the backend says so on stderr and behaves as when no server
    // runs until the open ends; the client it opened late is closed on the
    // open's own thread.
    std::chrono::milliseconds openBound = JackOpenBound;
};

std::unique_ptr<Backend> MakeJackBackend(JackBackendOptions options);
std::unique_ptr<Backend> MakeJackBackend(std::string clientName = "Velcadi");

} // namespace velcadi::midi
