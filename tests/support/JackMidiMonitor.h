#pragma once

// jack_midi_dump, the MIDI monitor that comes with the JACK server, as an
// independent peer that records what reaches its input port, each event with
// the server's frame time at which it arrived.

#include "tests/support/ChildProcess.h"
#include "tests/support/JackServer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velcadi::test {

struct MonitoredEvent {
    std::uint64_t frame = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const MonitoredEvent&) const = default;
};

class JackMidiMonitor {
public:
    // Starts it on `server` and waits (bounded) for its input port; Running()
    // says whether that came.
    explicit JackMidiMonitor(const JackServer& server);

    bool Running() const { return running_; }
    std::string Output() const { return process_->Output(); }
    std::string InputPort() const { return clientName_ + ":input"; }
    // Ends it: its port goes away, and its output is complete.
    void Stop() { process_->Stop(); }

    // The events printed so far.
    std::vector<MonitoredEvent> Events() const;
    // Waits (bounded by HangGuard) until at least `count` events have come; returns them.
    std::vector<MonitoredEvent> WaitForEvents(std::size_t count);
    // Waits (bounded by `bound`) until the events hold at least `bytes` bytes
    // in all; false if they never do.
    bool WaitForBytes(std::size_t bytes, std::chrono::milliseconds bound);

private:
    std::string clientName_;
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

// Its lines, "  29952: f0 00 00 7e 43 02" with perhaps a description after
// the bytes, as events.
std::vector<MonitoredEvent> ParseMonitorOutput(const std::string& output);

} // namespace velcadi::test
