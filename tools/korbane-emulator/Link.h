#pragma once

// The MIDI system the emulated device is offered on: one input port the host
// sends to and one output port the host listens to. The emulator's loop owns
// the device and is the only caller, except for Interrupt.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velcadi::emulator {

class Link {
public:
    using Clock = std::chrono::steady_clock;

    // What happened while the loop waited.
    struct Events {
        std::vector<std::uint8_t> input; // bytes that arrived at the input port, in order
        int connections = 0;             // times a host connected to the output port
        // Cycles of the MIDI system that the link missed, ran twice or ran
        // late, and data it had no room for: what it sent or received around
        // then may have been lost or doubled on the way.
        int missedCycles = 0;
        // What the user should know of the link, a line each: what it could not send.
        std::vector<std::string> notices;
    };

    virtual ~Link() = default;

    // Called on the loop's thread: how the ports are reached, for the user.
    virtual std::string Describe() const = 0;

    // Called on the loop's thread: puts bytes on the output port, in order.
    // What the system cannot take yet waits inside the link.
    virtual void Send(std::span<const std::uint8_t> bytes) = 0;

    // Called on the loop's thread: waits until something arrives, a host
    // connects, the system goes away, Interrupt is called or `until` passes
    // (no bound when empty), and appends what happened to `events`.
    virtual void Wait(std::optional<Clock::time_point> until, Events& events) = 0;

    // False once the MIDI system has gone (the server stopped).
    virtual bool Alive() const = 0;

    // Wakes Wait. Async-signal-safe: called from the signal handler.
    virtual void Interrupt() noexcept = 0;
};

} // namespace velcadi::emulator
