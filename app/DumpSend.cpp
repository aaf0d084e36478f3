/*
 * Takes one send of a dump from claim to recorded outcome. Start sends either the whole dump or
 * just its head; for a paced send, EndPause and then Tick carry on from there, with remaining_
 * counting the bytes left. An outcome is written before running_ goes false, so a thread that sees
 * it false can read a complete one.
 */
#include "app/DumpSend.h"

TDumpSend::TDumpSend(TMidiOut& port, std::atomic<int>& remaining)
    : port_(port), remaining_(remaining) {}

bool TDumpSend::Claim() {
    // Tests and sets in one step, so two callers cannot both get the copy; a refused claim leaves
    // the running send's stop request alone.
    if (running_.exchange(true, std::memory_order_acq_rel))
        return false;
    stopRequested_.store(false);
    return true;
}

void TDumpSend::End(TSendEnd::TKind kind, int sent) {
    outcome_ = {kind, sent, port_.LastSysEx()};
    // The port's last result may belong to a block before this send, as when Start refuses it, so
    // only a failure keeps it.
    if (kind != TSendEnd::TKind::Failed)
        outcome_.why = TMidiOut::TSysExResult::Sent;
}

void TDumpSend::EndNow(TSendEnd::TKind kind, int sent) {
    End(kind, sent);
    Finish();
}

TSendStart TDumpSend::Start(int length, bool paced) {
    length_ = length;
    const bool whole = !paced || GoesOutWhole(length);
    paced_ = !whole;
    if (CarriageOf(port_, length, !whole) != TCarriage::Carried) {
        EndNow(TSendEnd::TKind::Uncarried, 0);
        return TSendStart::Ended;
    }
    if (whole) {
        port_.SysEx(copy_.data(), length);
        const bool sent = port_.LastSysExSent();
        EndNow(sent ? TSendEnd::TKind::Done : TSendEnd::TKind::Failed, sent ? length : 0);
        return TSendStart::Ended;
    }
    if (!SendPacedHead(port_, copy_.data(), length, position_, remaining_)) {
        EndNow(TSendEnd::TKind::Failed, 0);
        return TSendStart::Ended;
    }
    return TSendStart::Paused;
}

bool TDumpSend::EndPause() {
    if (!stopRequested_.load())
        return true;
    // With 20 bytes and the head of 6 gone, remaining_ is 14 and the outcome says 6 sent.
    EndNow(TSendEnd::TKind::Stopped, length_ - remaining_);
    return false;
}

TPacedStep TDumpSend::Tick() {
    if (stopRequested_.load()) {
        // End, not EndNow: running_ stays true until the caller's Finish, so no new claim can
        // touch copy_ while the timer still runs.
        End(TSendEnd::TKind::Stopped, length_ - remaining_);
        return TPacedStep::Stopped;
    }
    const TPacedStep step = SendPacedTick(port_, copy_.data(), position_, remaining_);
    switch (step) {
    case TPacedStep::More:
        break;
    case TPacedStep::Last:
        End(TSendEnd::TKind::Done, length_);
        break;
    case TPacedStep::Stopped:
        End(TSendEnd::TKind::Failed, length_ - remaining_);
        break;
    }
    return step;
}

void TDumpSend::StopHere() {
    if (Running())
        EndNow(TSendEnd::TKind::Stopped, length_ - remaining_);
}
