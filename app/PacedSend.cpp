/*
 * Cuts a dump into blocks and tells beforehand whether the port can take them. SendPacedHead sets
 * position and remaining; each SendPacedTick continues from them and moves them only after its
 * block has gone out.
 */
#include "app/PacedSend.h"

#include "midi/components/MidiOut.h"

#include <algorithm>

namespace {

constexpr int TempoPerSpeedNumerator = 240;
constexpr int TempoPerSpeedDenominator = 288;

} // namespace

TCarriage CarriageOf(TMidiOut& port, int length, bool paced) {
    const MIDISYSEXCAPS caps = port.SysExCaps();
    if (caps.fInPieces)
        return TCarriage::Carried;
    // A paced dump of 12 bytes is not cut, so it passes on to the size test below.
    if (paced && !GoesOutWhole(length))
        return TCarriage::NotInPieces;
    return length <= static_cast<int>(caps.cbLargestWhole) ? TCarriage::Carried
                                                           : TCarriage::TooLong;
}

unsigned short SpeedToTempo(int speed) {
    // Speed 100 gives 24000 / 288 = 83; speed 1 gives 0 in whole numbers and is raised to 1.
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
    // Of 13 bytes the head leaves 7: one tick sends 3, the next the last 4. A tick with 7 or more
    // left leaves at least 4.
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
