#pragma once

// The device's dumps as both programs take them: the capture of every block
// the input port hands over (TDumpCapture), judged by one damage rule.
//
// A captured dump is whole only if the input counted no damage from just
// before its first block to its last: from the block before it, or from the
// dump request that asked for it when that came later. Every backend counts
// damage before it hands on the bytes the damage may have touched (the JACK
// backend holds a cycle's bytes until the server's xrun notice for that cycle
// has come), so the count read with the last block covers the whole dump,
// and damage that comes after it, in a later message, does not spoil it.
//
// Threads: Receive on the input thread; Arm and Drop on any thread (the
// window's, velcadi-cli's main); Reset only while the input is closed.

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
    // The block ended (done, or too long) the capture that began first after
    // Arm: the reply to the request.
    bool endsReply = false;
};

class TReplyCapture {
public:
    // Buffer is where captures are collected, Count the receive count (the
    // input component's Tag); both outlive the capture.
    TReplyCapture(std::span<char, SysexBufferSize> buffer, std::atomic<int>& count);

    // Just before a dump request goes out; Damage is the input's damage
    // count now. The capture that begins next is its reply.
    void Arm(DWORD damage);

    // A request's wait has run out: the open capture is dropped before the
    // next block is handled.
    void Drop() { dropRequested_.store(true); }

    // Input thread: one SysEx block; Damage is the input's damage count read
    // as the block is handed over.
    TReplyBlock Receive(const char* data, int size, DWORD damage);

    // Whether damage was counted since Arm: a reply that never came whole,
    // or came too long, may have been cut or grown on the way.
    bool DamagedSinceArm(DWORD damage) const { return damage != requestDamage_.load(); }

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
    std::atomic<DWORD> requestDamage_{0};
    std::atomic<bool> dropRequested_{false};

    // A count no open device has: a capture that outlives its port is not whole.
    static constexpr DWORD NoDamage = ~DWORD{0};
};
