#pragma once

// How the MIDI input fuzzer reads its input: a device's buffers, then a script
// of what happens at the device. The seed writer writes the same form.
//
//   byte 0   buffers queued when input starts: 1 + b % MaxBuffers
//   byte 1   the length of each buffer: 1 + b (1 to 256 bytes)
//   byte 2   bit 0 set: the application queues each returned buffer again
//            from its callback, as TMidiIn does; clear: only at a Requeue step
//   then steps, each an op byte (its value modulo StepKinds) and its operands:
//     Bytes    a 16-bit little-endian count, then that many bytes off the wire
//              (fewer when the input ends first)
//     Requeue  the application queues every buffer it holds again
//     Stop     input stops and starts again: a SysEx in progress is cut off
//     Reset    input resets and starts again: every queued buffer comes back

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velcadi::fuzz {

constexpr std::size_t MaxBuffers = 8;
constexpr std::size_t MaxBufferLength = 256;
constexpr std::size_t SetupLength = 3;
constexpr std::uint8_t RequeueAtOnceBit = 0x01;
constexpr std::size_t MaxChunk = 0xFFFF;

enum class StepKind : std::uint8_t { Bytes, Requeue, Stop, Reset };
constexpr std::uint8_t StepKinds = 4;

struct Setup {
    std::size_t buffers = 1;
    std::size_t length = 1;
    bool requeueAtOnce = false;
};

struct Step {
    StepKind kind;
    std::span<const std::uint8_t> bytes{}; // Bytes only
};

class ScriptReader {
public:
    explicit ScriptReader(std::span<const std::uint8_t> input) : input_(input) {}

    // Empty when the input is too short to describe a device.
    std::optional<Setup> ReadSetup() {
        if (input_.size() < SetupLength)
            return std::nullopt;
        Setup setup{.buffers = 1 + input_[0] % MaxBuffers,
                    .length = std::size_t{1} + input_[1],
                    .requeueAtOnce = (input_[2] & RequeueAtOnceBit) != 0};
        input_ = input_.subspan(SetupLength);
        return setup;
    }

    // Empty at the end of the input.
    std::optional<Step> Next() {
        if (input_.empty())
            return std::nullopt;
        const auto kind = static_cast<StepKind>(input_[0] % StepKinds);
        input_ = input_.subspan(1);
        if (kind != StepKind::Bytes)
            return Step{kind};
        std::size_t count = 0;
        for (std::size_t i = 0; i < 2 && !input_.empty(); ++i) {
            count |= std::size_t{input_[0]} << (8 * i);
            input_ = input_.subspan(1);
        }
        count = std::min(count, input_.size());
        const Step step{StepKind::Bytes, input_.first(count)};
        input_ = input_.subspan(count);
        return step;
    }

private:
    std::span<const std::uint8_t> input_;
};

class ScriptWriter {
public:
    ScriptWriter(std::size_t buffers, std::size_t length, bool requeueAtOnce) {
        script_ = {static_cast<std::uint8_t>(buffers - 1), static_cast<std::uint8_t>(length - 1),
                   static_cast<std::uint8_t>(requeueAtOnce ? RequeueAtOnceBit : 0)};
    }

    // Bytes off the wire, in steps of at most MaxChunk bytes.
    ScriptWriter& Bytes(std::span<const std::uint8_t> bytes) {
        do {
            const std::size_t count = std::min(bytes.size(), MaxChunk);
            script_.push_back(static_cast<std::uint8_t>(StepKind::Bytes));
            script_.push_back(static_cast<std::uint8_t>(count & 0xFF));
            script_.push_back(static_cast<std::uint8_t>(count >> 8));
            script_.insert(script_.end(), bytes.begin(), bytes.begin() + count);
            bytes = bytes.subspan(count);
        } while (!bytes.empty());
        return *this;
    }
    ScriptWriter& Op(StepKind kind) {
        script_.push_back(static_cast<std::uint8_t>(kind));
        return *this;
    }

    const std::vector<std::uint8_t>& Script() const { return script_; }

private:
    std::vector<std::uint8_t> script_;
};

} // namespace velcadi::fuzz
