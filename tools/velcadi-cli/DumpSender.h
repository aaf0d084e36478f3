#pragma once

// Sends one dump through an open output port with the window's own send
// (TDumpSend: the paced send's head, pause and tick blocks on a tempo timer,
// or one block), and stops cleanly on Ctrl-C.

#include "tools/velcadi-cli/InterruptWatch.h"
#include "tools/velcadi-cli/ProgressLine.h"

#include <condition_variable>
#include <mutex>
#include <span>

class TMidiOut;
class TDumpSend;

struct TSendPace {
    bool fast = false; // one block
    int speed = 0;     // bytes a second of a paced send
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
    TDumpSender(TMidiOut& out, TInterruptWatch& watch);

    // Main thread: sends the whole of Dump (one message, its F7 last) and
    // returns when the last block has been handed to the port, at the first
    // block that did not go out, or at the next step after a signal. Progress
    // is redrawn while a paced send runs.
    TSendOutcome Send(std::span<char> dump, TSendPace pace, TProgressLine& progress);

    // Bytes handed to the port by the last Send.
    int Sent() const { return sent_; }

private:
    // How Send ends once the shared send has: Sent() and the progress line follow it.
    TSendOutcome Ended(const TDumpSend& send, TProgressLine& progress);
    // Any thread: ends the wait of a running Send.
    void Stop();

    TMidiOut& out_;
    TInterruptWatch& watch_;
    int sent_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;  // under lock_
    bool finished_ = false; // under lock_: the last tick has run
};
