#pragma once

// A Korbane controller as the host sees it on the wire: fed the bytes of its
// MIDI input, it answers dump requests with its dump, keeps the dumps it is
// sent, announces itself when the host starts listening and sends its two
// requests on demand. It owns no thread and reads no clock: whoever drives it
// passes the time of each call and pumps its output, so the in-process
// backend runs it on the steady clock, tests on a hand-driven one, and a
// stand-alone client from its own loop.
//
// Not thread-safe: one caller at a time.

#include "midi/KorbaneMessages.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace velcadi::midi::emulated {

class KorbaneDevice {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Receives the bytes the device puts on its MIDI output.
    using OutputSink = std::function<void(std::span<const std::uint8_t> bytes)>;

    enum class Pacing {
        Immediate, // a message goes out whole as soon as it is due
        WireRate,  // one byte every 320 µs, as on a MIDI cable
    };

    struct Options {
        std::uint8_t model = korbane::ModelBelmic;
        Pacing pacing = Pacing::Immediate;
        // How long after the host starts listening the device announces itself.
        Clock::duration announceDelay{};
        // A faulty device, for the tests of a verify: it keeps every dump it is
        // sent with the data byte at this offset changed (when the dump has one there).
        std::optional<std::size_t> changeStoredByte{};
    };

    KorbaneDevice(Options options, OutputSink sink);

    std::uint8_t Model() const { return model_; }

    // Bytes arriving at the device's MIDI input, in pieces of any size.
    void Receive(std::span<const std::uint8_t> bytes, TimePoint now);

    // The host has started listening on the port the device sends to:
    // announce after the delay.
    void Connect(TimePoint now);
    // Announces itself at once.
    void Announce(TimePoint now);

    // The device asks the host for a dump (0x01) or for a bank dump (0x08).
    void RequestDump(TimePoint now);
    void RequestBankDump(TimePoint now);

    // Hands every output byte due by `now` to the sink.
    void Pump(TimePoint now);

    // When the next output byte is due; empty when nothing is waiting.
    std::optional<TimePoint> NextDue() const;

    // The dump the device answers a request for `model` with.
    const std::vector<std::uint8_t>& Dump(std::uint8_t model) const;

    // The dump a device of `model` holds when it is new: 2048 data bytes.
    static std::vector<std::uint8_t> FactoryDump(std::uint8_t model);

private:
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        TimePoint start; // when its first byte starts on the wire
        std::size_t sent = 0;
    };

    void HandleMessage(TimePoint now);
    // Keeps a dump it was sent, as the device's dump of its model.
    void Keep(std::uint8_t model, std::vector<std::uint8_t> dump);
    void Send(std::vector<std::uint8_t> message, TimePoint start);
    TimePoint DueOfByte(const Outgoing& message, std::size_t index) const;

    std::uint8_t model_;
    Pacing pacing_;
    std::optional<std::size_t> changeStoredByte_;
    Clock::duration announceDelay_;
    OutputSink sink_;

    std::array<std::vector<std::uint8_t>, 4> dumps_; // by model row

    std::vector<std::uint8_t> incoming_; // the SysEx being received
    bool inSysEx_ = false;
    bool tooLong_ = false;

    std::deque<Outgoing> outgoing_;
};

} // namespace velcadi::midi::emulated
