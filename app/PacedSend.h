#pragma once

// The paced send of a dump, shared by the window and the command line so that
// both put the same blocks on the wire: a head block, a pause, then one block
// per tick of the tempo timer; the tick that finds fewer than LastStepBelow
// bytes left sends them all. Dumps shorter than ShortestPacedDump go out
// whole at once, so that no block is ever too short for the port.
//
// The caller keeps the state: the read position in its copy of the dump and
// the remaining count (the tempo timer's Tag, read by progress displays on
// other threads).

#include <atomic>

class TMidiOut;

constexpr int HeadBlockLength = 6;
constexpr int HeadPause = 250; // ms between the head and the first tick
constexpr int TickBlockLength = 3;
constexpr int LastStepBelow = 7;
constexpr int ShortestPacedDump = 13; // the head, a tick block and a last block of 4 or more

// Whether a dump of Length bytes goes out as one block instead of paced.
constexpr bool GoesOutWhole(int length) {
    return length < ShortestPacedDump;
}

// Whether a port can carry a send of a dump: some servers take a SysEx only
// as one event (PipeWire 1.x's JACK), so that a paced send, or a dump too
// long for one event, would reach the device as its first block alone.
enum class TCarriage {
    Carried,
    NotInPieces, // a paced send: the port takes no message in blocks
    TooLong,     // a send as one block: longer than the port takes whole
};

// Window or main thread, before anything of the send goes out: whether Port
// carries the Length bytes of a dump sent paced (Paced) or as one block. A
// dump that goes out whole anyway (GoesOutWhole) is judged as one block.
TCarriage CarriageOf(TMidiOut& port, int length, bool paced);

// The tempo that sends about Speed bytes a second: 24 ticks a beat at 3 bytes
// a tick make a tempo of Speed x 240 / 288. Never 0, which has no tick length.
unsigned short SpeedToTempo(int speed);

// Starts a paced send of the Length bytes at Dump (Length at least
// ShortestPacedDump): hands the head to Port, sets Position just past it and
// Remaining to the bytes after it. Returns when the port has taken the head:
// true when it went out; false when it did not (Port.LastSysEx() says why),
// and then Position is 0 and Remaining is Length.
bool SendPacedHead(TMidiOut& port, char* dump, int length, int& position,
                   std::atomic<int>& remaining);

// What a tick of the paced send did.
enum class TPacedStep {
    More,    // its block went out; Position and Remaining moved on
    Last,    // the last block went out; Remaining is 0: stop the timer
    Stopped, // its block did not go out (Port.LastSysEx() says why): Position
             // and Remaining stay as they were, Length - Remaining bytes went
             // out: stop the timer
};

// One tick of the paced send: hands the next block at Dump + Position to Port
// and, once it has gone out, moves Position and Remaining on. The last step
// sends every remaining byte, leaves Position and sets Remaining to 0. Called
// on the tempo timer's thread.
TPacedStep SendPacedTick(TMidiOut& port, char* dump, int& position, std::atomic<int>& remaining);
