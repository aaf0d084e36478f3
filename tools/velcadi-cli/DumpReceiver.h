#pragma once

// Waits for the device's dump on an input port, captured and judged exactly
// as the window does (TReplyCapture, the receive count in the port's Tag).
// Only the requested model's dump is the reply; what else comes meanwhile is
// told, and does not keep the wait going.

#include "app/DumpBuffers.h"
#include "app/ReplyCapture.h"
#include "midi/mmsystem.h"
#include "tools/velcadi-cli/InterruptWatch.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TMidiIn;

enum class TReceiveOutcome {
    Captured,    // a whole dump arrived: Dump()
    NoReply,     // no block of the reply for as long as the timeout
    TooLong,     // the reply does not fit in a dump buffer
    Interrupted, // a signal came first
    PortLost,    // a port the wait needs has gone (its device, or its MIDI server)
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

    // Main thread, just before the request for Model (its identifier byte)
    // goes out: from now on the dump of Model that ends first is the reply,
    // and the timeout runs from here.
    void Arm(unsigned char model);

    // Main thread: waits until the reply has come whole, or has proved too
    // long, or no block of it has come for Timeout (each restarts it), or a
    // signal has come, or PortsGone says a port has gone (asked every
    // PortLookInterval). Notices gets a line for each of the first
    // MaxNotices messages that came and are not the reply.
    TReceiveOutcome Wait(std::chrono::milliseconds timeout, TInterruptWatch& watch,
                         const std::function<bool()>& portsGone, std::ostream& notices);

    static constexpr std::chrono::milliseconds PortLookInterval{100};
    static constexpr int MaxNotices = 5;

    // The captured dump, its F7 last, once Wait has said Captured.
    std::span<const char> Dump() const { return dump_; }

    // Main thread, after Wait: whether the reply was damaged on the way
    // (bytes lost or doubled): a captured one by TReplyCapture's rule, one
    // that never came whole or came too long by any damage since Arm.
    bool Damaged(TReceiveOutcome outcome) const;

    // Called on the input thread for every SysEx block.
    void Receive(const char* data, int size);

    // What a message start that is not the reply is, in words.
    static std::string Describe(const TCaptureReport& report, const char* data, int size);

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
    std::vector<std::string> notices_; // not yet told
    int told_ = 0;                     // since Arm, the ones dropped unsaid too
};
