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

void SendPacedHead(TMidiOut& Port, char* Dump, int Length, int& Position,
                   std::atomic<int>& Remaining) {
    Position = 0;
    Remaining = Length;
    Port.SysEx(Dump + Position, HeadBlockLength);
    Position += HeadBlockLength;
    Remaining -= HeadBlockLength;
}

bool SendPacedTick(TMidiOut& Port, char* Dump, int& Position, std::atomic<int>& Remaining) {
    const int Left = Remaining;
    if (Left < LastStepBelow) {
        Port.SysEx(Dump + Position, Left);
        Remaining = 0;
        return true;
    }
    Port.SysEx(Dump + Position, TickBlockLength);
    Position += TickBlockLength;
    Remaining -= TickBlockLength;
    return false;
}
