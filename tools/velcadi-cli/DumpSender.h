#pragma once

// Sends one dump through an open output port, the way the window's "Send
// Sysex" does (the paced send's head, pause and tick blocks on a tempo timer)
// or as one block, and stops cleanly on Ctrl-C.

#include "tools/velcadi-cli/InterruptWatch.h"
#include "tools/velcadi-cli/ProgressLine.h"

#include <condition_variable>
#include <mutex>
#include <span>

class TMidiOut;

struct TSendPace {
    bool Fast = false; // one block
    int Speed = 0;     // bytes a second of a paced send
};

enum class TSendOutcome {
    Sent,        // the last block has been handed to the port
    Interrupted, // a signal came first; Sent() says how far it got
    Failed,      // a block did not go out (LastSysEx of the port says why);
                 // Sent() says how many bytes had gone before it
};

class TDumpSender {
public:
    // Out is open and outlives the sender.
    TDumpSender(TMidiOut& Out, TInterruptWatch& Watch);

    // Main thread: sends the whole of Dump (one message, its F7 last) and
    // returns when the last block has been handed to the port, at the first
    // block that did not go out, or at the next step after a signal. Progress
    // is redrawn while a paced send runs.
    TSendOutcome Send(std::span<char> Dump, TSendPace Pace, TProgressLine& Progress);

    // Bytes handed to the port by the last Send.
    int Sent() const { return FSent; }

private:
    TSendOutcome SendPaced(std::span<char> Dump, int Speed, TProgressLine& Progress);
    // Any thread: ends the wait of a running Send.
    void Stop();

    TMidiOut& FOut;
    TInterruptWatch& FWatch;
    int FSent = 0;

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStopped = false;  // under FLock
    bool FFinished = false; // under FLock: the last tick has run
    bool FFailed = false;   // under FLock: a tick's block did not go out
};
