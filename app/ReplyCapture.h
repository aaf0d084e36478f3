#pragma once

// The device's dumps as both programs take them: the capture of every block
// the input port hands over (TDumpCapture), judged by one damage rule, and
// the reply to a dump request told from the rest of the traffic.
//
// A captured dump is whole only if the input counted no damage from just
// before its first block to its last: from the block before it, or from the
// dump request that asked for it when that came later. Every backend counts
// damage before it hands on the bytes the damage may have touched (the JACK
// backend holds a cycle's bytes until the server's xrun notice for that cycle
// has come), so the count read with the last block covers the whole dump,
// and damage that comes after it, in a later message, does not spoil it.
//
// The reply is the first dump of the requested model that begins after the
// request. Only its blocks keep a request's wait going: another device's
// messages, the family's other messages and other models' dumps do not, so
// a chatty or merged input cannot hold a wait open for ever. A reply that
// began and did not end by the wait's end was cut off on the way: damaged,
// as one whose bytes were counted lost.
//
// Threads: Receive on the input thread; Arm, Drop and ReplyDamaged on any
// thread (the window's, velcadi-cli's main); Reset only while the input is closed.

#include "app/DumpBuffers.h"
#include "app/DumpCapture.h"
#include "midi/mmsystem.h"

#include <atomic>
#include <span>

// What one block did, beside what it changes on display (report).
struct TReplyBlock {
    TCaptureReport report;
    // The block completed a capture that the input damaged: the dump in
    // report.dump is not whole and is not to be kept.
    bool damaged = false;
    // The block went into the reply's capture: a request's wait starts again.
    bool ofReply = false;
    // The block ended (done, or too long) the reply's capture.
    bool endsReply = false;
    // The block began a message that is not the reply while a request waits
    // for one, and not of the requested model: another device's, or another
    // model's. The requested model's own news (it announces itself) are not.
    bool besideReply = false;
};

class TReplyCapture {
public:
    // Buffer is where captures are collected, Count the receive count (the
    // input component's Tag); both outlive the capture.
    TReplyCapture(std::span<char, SysexBufferSize> buffer, std::atomic<int>& count);

    // Just before a dump request for Model (its identifier byte) goes out;
    // Damage is the input's damage count now. The dump of Model that begins
    // next is its reply.
    void Arm(DWORD damage, unsigned char model);

    // A request's wait has run out: the open capture is dropped before the
    // next block is handled.
    void Drop() { dropRequested_.store(true); }

    // Input thread: one SysEx block; Damage is the input's damage count read
    // as the block is handed over.
    TReplyBlock Receive(const char* data, int size, DWORD damage);

    // At the end of a wait for a reply that never came whole, or came too
    // long: whether that was damage rather than silence. It was when damage
    // was counted since Arm, or when the reply began and was cut off.
    bool ReplyDamaged(DWORD damage) const {
        return damage != requestDamage_.load() || replyOpen_.load();
    }

    // The input is closed: a port opened later counts damage from 0, a
    // request made on the old one is forgotten, and a capture begun on it is
    // never whole.
    void Reset();

private:
    TDumpCapture capture_;
    // Input thread's: the damage count read with the previous block, and the
    // count the open capture is judged against.
    DWORD damageSeen_ = 0;
    DWORD captureDamage_ = NoDamage;
    bool captureIsReply_ = false;
    // Set by Arm, taken by the capture it starts.
    std::atomic<bool> requestPending_{false};
    std::atomic<unsigned char> requestModel_{0};
    std::atomic<DWORD> requestDamage_{0};
    std::atomic<bool> dropRequested_{false};
    // From Arm until the reply has ended (or the wait was dropped).
    std::atomic<bool> waiting_{false};
    // The reply's capture has begun and not ended.
    std::atomic<bool> replyOpen_{false};

    // A count no open device has: a capture that outlives its port is not whole.
    static constexpr DWORD NoDamage = ~DWORD{0};
};
