#include "tools/velcadi-cli/DumpReceiver.h"

#include "midi/components/MidiIn.h"

TDumpReceiver::TDumpReceiver(TMidiIn& in)
    : in_(in), capture_(std::span<char, SysexBufferSize>(buffer_), in.Tag) {
    in_.OnSysEx = [this](TObject*, char* data, int size) { Receive(data, size); };
}

TDumpReceiver::~TDumpReceiver() {
    in_.SetUsing(false); // waits for a block being handled
    in_.OnSysEx = nullptr;
}

void TDumpReceiver::Receive(const char* data, int size) {
    const TReplyBlock block = capture_.Receive(data, size, in_.DamageCount());
    std::lock_guard lock(lock_);
    lastBlock_ = TClock::now();
    if (!block.endsReply || !armed_ || outcome_)
        return; // still coming, or not the reply, or after it
    const TCaptureReport& report = block.report;
    outcome_ = report.done ? TReceiveOutcome::Captured : TReceiveOutcome::TooLong;
    damaged_ = block.damaged;
    if (report.done)
        dump_.assign(report.dump.data(), report.dump.data() + DumpLength(report.dump.data()));
    changed_.notify_all();
}

void TDumpReceiver::Arm() {
    std::lock_guard lock(lock_);
    capture_.Arm(in_.DamageCount());
    armed_ = true;
    outcome_.reset();
    damaged_ = false;
    lastBlock_ = TClock::now();
}

bool TDumpReceiver::Damaged(TReceiveOutcome outcome) const {
    if (outcome == TReceiveOutcome::Captured)
        return damaged_;
    return capture_.DamagedSinceArm(in_.DamageCount());
}

void TDumpReceiver::Stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

TReceiveOutcome TDumpReceiver::Wait(std::chrono::milliseconds timeout, TInterruptWatch& watch) {
    const auto subscription = watch.Subscribe([this] { Stop(); });
    std::unique_lock lock(lock_);
    for (;;) {
        if (outcome_)
            return *outcome_;
        if (stopped_)
            return TReceiveOutcome::Interrupted;
        // Every block moves the deadline on; a wake-up before it looks again.
        const TClock::time_point deadline = lastBlock_ + timeout;
        if (TClock::now() >= deadline)
            return TReceiveOutcome::NoReply;
        changed_.wait_until(lock, deadline);
    }
}
