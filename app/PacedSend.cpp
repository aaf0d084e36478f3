#include "app/PacedSend.h"

#include "midi/MidiOut.h"

#include <algorithm>

namespace {

constexpr int TempoPerSpeedNumerator = 240;
constexpr int TempoPerSpeedDenominator = 288;

} // namespace

unsigned short SpeedToTempo(int Speed) {
    return static_cast<unsigned short>(
        std::max(1, Speed * TempoPerSpeedNumerator / TempoPerSpeedDenominator));
}

bool SendPacedHead(TMidiOut& Port, char* Dump, int Length, int& Position,
                   std::atomic<int>& Remaining) {
    Position = 0;
    Remaining = Length;
    Port.SysEx(Dump + Position, HeadBlockLength);
    if (!Port.LastSysExSent())
        return false;
    Position += HeadBlockLength;
    Remaining -= HeadBlockLength;
    return true;
}

TPacedStep SendPacedTick(TMidiOut& Port, char* Dump, int& Position, std::atomic<int>& Remaining) {
    const int Left = Remaining;
    const bool Last = Left < LastStepBelow;
    const int Block = Last ? Left : TickBlockLength;
    Port.SysEx(Dump + Position, Block);
    if (!Port.LastSysExSent())
        return TPacedStep::Stopped;
    if (Last) {
        Remaining = 0;
        return TPacedStep::Last;
    }
    Position += TickBlockLength;
    Remaining -= TickBlockLength;
    return TPacedStep::More;
}
