#pragma once

// An open output to a port of PipeWire's sequencer bridge (JackBridgePorts.h)
// on a server whose bridge hands on only short SysEx messages: it takes a
// block only when the bridge will pass it on, and says so in its carriage, so
// that a longer dump is refused with a reason instead of sent into nothing.

#include "midi/backends/Backend.h"

#include <cstddef>
#include <memory>

namespace velcadi::midi::jack {

// Its functions are called on the threads the OutputDevice interface names,
// and hand on to the output it wraps.
class BridgeOutput final : public OutputDevice {
public:
    BridgeOutput(std::unique_ptr<OutputDevice> output, std::size_t largestWhole)
        : output_(std::move(output)), largestWhole_(largestWhole) {}

    MMRESULT SendShort(std::span<const std::uint8_t> message) override {
        return output_->SendShort(message);
    }
    // MMSYSERR_NOTSUPPORTED for a block longer than the bridge hands on.
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override;
    void Reset() override { output_->Reset(); }
    bool Gone() override { return output_->Gone(); }
    bool Drain() override { return output_->Drain(); }
    SysExCarriage Carriage() const override;

private:
    std::unique_ptr<OutputDevice> output_;
    std::size_t largestWhole_;
};

} // namespace velcadi::midi::jack
