/*
 * Cuts a dump into blocks and advances the caller's position and count only after the port reports
 * a block sent, so a failed block is never counted as gone.
 */
#include "app/PacedSend.h"

#include "midi/MidiOut.h"

#include <algorithm>

namespace {

constexpr int TempoPerSpeedNumerator = 240;
constexpr int TempoPerSpeedDenominator = 288;

} // namespace

unsigned short SpeedToTempo(int speed) {
    // Multiplies first, since 240 / 288 alone is 0 in integers: speed 300 gives 250, and speed 1
    // gives 0, raised to 1.
    return static_cast<unsigned short>(
        std::max(1, speed * TempoPerSpeedNumerator / TempoPerSpeedDenominator));
}

bool SendPacedHead(TMidiOut& port, char* dump, int length, int& position,
                   std::atomic<int>& remaining) {
    position = 0;
    remaining = length;
    port.SysEx(dump + position, HeadBlockLength);
    if (!port.LastSysExSent())
        return false;
    position += HeadBlockLength;
    remaining -= HeadBlockLength;
    return true;
}

TPacedStep SendPacedTick(TMidiOut& port, char* dump, int& position, std::atomic<int>& remaining) {
    const int left = remaining;
    // With 13 bytes, the head leaves 7, a tick sends 3, and the next finds 4 and sends them
    // together.
    const bool last = left < LastStepBelow;
    const int block = last ? left : TickBlockLength;
    port.SysEx(dump + position, block);
    if (!port.LastSysExSent())
        return TPacedStep::Stopped;
    if (last) {
        remaining = 0;
        return TPacedStep::Last;
    }
    position += TickBlockLength;
    remaining -= TickBlockLength;
    return TPacedStep::More;
}
