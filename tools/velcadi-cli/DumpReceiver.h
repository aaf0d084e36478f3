#pragma once

// Waits for the device's dump on an input port, captured and judged exactly
// as the window does (TReplyCapture, the receive count in the port's Tag).

#include "app/DumpBuffers.h"
#include "app/ReplyCapture.h"
#include "midi/mmsystem.h"
#include "tools/velcadi-cli/InterruptWatch.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class TMidiIn;

enum class TReceiveOutcome {
    Captured,    // a whole dump arrived: Dump()
    NoReply,     // no SysEx byte for as long as the timeout
    TooLong,     // the reply does not fit in a dump buffer
    Interrupted, // a signal came first
};

class TDumpReceiver {
public:
    using TClock = std::chrono::steady_clock;

    // Binds In's SysEx event; In must be closed. The receiver closes In when
    // it goes, so that no block reaches it afterwards.
    explicit TDumpReceiver(TMidiIn& in);
    ~TDumpReceiver();
    TDumpReceiver(const TDumpReceiver&) = delete;
    TDumpReceiver& operator=(const TDumpReceiver&) = delete;

    // Main thread, just before the request goes out: from now on a finished
    // capture is the reply, and the timeout runs from here.
    void Arm();

    // Main thread: waits until the reply has come whole, or has proved too
    // long, or no SysEx byte has come for Timeout (every block restarts it),
    // or a signal has come.
    TReceiveOutcome Wait(std::chrono::milliseconds timeout, TInterruptWatch& watch);

    // The captured dump, its F7 last, once Wait has said Captured.
    std::span<const char> Dump() const { return dump_; }

    // Main thread, after Wait: whether the reply was damaged on the way
    // (bytes lost or doubled): a captured one by TReplyCapture's rule, one
    // that never came whole or came too long by any damage since Arm.
    bool Damaged(TReceiveOutcome outcome) const;

    // Called on the input thread for every SysEx block.
    void Receive(const char* data, int size);

private:
    void Stop(); // any thread

    TMidiIn& in_;
    std::array<char, SysexBufferSize> buffer_{}; // input thread only, through capture_
    TReplyCapture capture_;                      // input thread's, but Arm

    std::mutex lock_; // what follows
    std::condition_variable changed_;
    bool armed_ = false;
    bool stopped_ = false;
    TClock::time_point lastBlock_{};
    std::optional<TReceiveOutcome> outcome_;
    bool damaged_ = false; // the captured reply's
    std::vector<char> dump_;
};
