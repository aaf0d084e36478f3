#pragma once

// The send of a dump as both programs make it, so that both put the same
// blocks on the wire: as one block (a fast send, or a dump too short to
// pace), or paced (PacedSend.h: the head, a pause, then a block a tick). It
// keeps its own copy of the dump, so that a load or a capture meanwhile
// cannot mix two dumps on the wire, and says how the send ended.
//
// The caller runs the clock: it waits out the head pause (the window while it
// handles its events, velcadi-cli on a condition) and drives the ticks from a
// tempo timer. Threads: Claim, Copy, Start and EndPause on the caller's thread
// (the window's, velcadi-cli's main); Tick on the timer's thread; RequestStop,
// Running and Remaining on any; Outcome once Running is false.

#include "app/DumpBuffers.h"
#include "app/PacedSend.h"
#include "midi/components/MidiOut.h"

#include <array>
#include <atomic>
#include <span>

// How a send ended.
struct TSendEnd {
    enum class TKind {
        Done,      // every byte went out
        Stopped,   // RequestStop came first: Sent bytes went out
        Failed,    // a block did not go out after Sent bytes had (Why says why)
        Uncarried, // refused before anything went out: the port cannot carry it (CarriageOf)
    };
    TKind kind = TKind::Done;
    int sent = 0;
    TMidiOut::TSysExResult why = TMidiOut::TSysExResult::Sent; // the block that failed
};

// What Start did.
enum class TSendStart {
    Ended,  // the send is over (whole, refused, or failed): Outcome says how
    Paused, // the head went out: wait HeadPause, then EndPause
};

class TDumpSend {
public:
    // Remaining is the count of bytes still to go that progress displays read
    // (the tempo timer's Tag in both programs).
    TDumpSend(TMidiOut& port, std::atomic<int>& remaining);

    // Claims the send for a new dump: false while one runs (from Start to
    // its end), whose copy is in use. After a claim, the caller writes the
    // dump into Copy() (under its own lock if it must) and calls Start.
    bool Claim();
    std::span<char, SysexBufferSize> Copy() { return copy_; }

    // Sends the Length bytes of Copy(): paced when Paced and the dump is long
    // enough (GoesOutWhole), else as one block. A send the port cannot carry
    // is refused first (Uncarried).
    TSendStart Start(int length, bool paced);

    // After the head pause: true when the ticks are to run (the caller starts
    // its timer); false when a stop came meanwhile and the send is over.
    bool EndPause();

    // Timer thread: one tick. On Last and Stopped the send has ended: the
    // caller stops its timer, then calls Finish.
    TPacedStep Tick();
    // Timer thread, once the timer is stopped: a new send may claim it now
    // (and enable the timer again).
    void Finish() { running_.store(false, std::memory_order_release); }

    // Caller's thread, once its timer is stopped: a send still running ends
    // where its last tick left it, as stopped.
    void StopHere();

    // Any thread: the next tick, or the end of the pause, stops the send.
    void RequestStop() { stopRequested_.store(true); }
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // The last Start's length, and whether it went paced (not as one block).
    int Length() const { return length_; }
    bool Paced() const { return paced_; }

    // Once Running() is false: how the last send ended.
    TSendEnd Outcome() const { return outcome_; }

private:
    // Records how the send ended: Kind after Sent bytes.
    void End(TSendEnd::TKind kind, int sent);
    // Ends it on the caller's thread, where no timer runs.
    void EndNow(TSendEnd::TKind kind, int sent);

    TMidiOut& port_;
    std::atomic<int>& remaining_;
    std::array<char, SysexBufferSize> copy_{};
    int length_ = 0; // set by Start, read by the ticks
    bool paced_ = false;
    int position_ = 0; // the next byte in copy_: set by Start, then by the ticks
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    TSendEnd outcome_; // written before running_ goes false (Finish)
};
