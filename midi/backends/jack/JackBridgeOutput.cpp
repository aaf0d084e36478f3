/*
 * Applies one size limit twice: longer blocks are refused, and the reported carriage promises no
 * more.
 */
#include "midi/backends/jack/JackBridgeOutput.h"

#include <algorithm>

namespace velcadi::midi::jack {

MMRESULT BridgeOutput::SendLong(std::span<const std::uint8_t> bytes, SendDone done) {
    // A refused block's done is dropped here uncalled.
    if (bytes.size() > largestWhole_) {
        return MMSYSERR_NOTSUPPORTED;
    }
    return output_->SendLong(bytes, std::move(done));
}

SysExCarriage BridgeOutput::Carriage() const {
    SysExCarriage carriage = output_->Carriage();
    carriage.inPieces = false;
    // 0 means no bound, so a plain min would wrongly keep it; 4096 against 8 gives 8.
    carriage.largestWhole = carriage.largestWhole == 0
                                ? largestWhole_
                                : std::min(carriage.largestWhole, largestWhole_);
    return carriage;
}

} // namespace velcadi::midi::jack
