#include "tools/velcadi-cli/DumpSender.h"

#include "app/DumpSend.h"
#include "app/PacedSend.h"
#include "midi/components/MidiOut.h"
#include "timing/TempoTimer.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr auto ProgressPeriod = 200ms;

} // namespace

TDumpSender::TDumpSender(TMidiOut& out, TInterruptWatch& watch) : out_(out), watch_(watch) {}

// The flag changes under lock_, so a waiter that has just tested it cannot miss the notification.
void TDumpSender::Stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

TSendOutcome TDumpSender::Send(std::span<char> dump, TSendPace pace, TProgressLine& progress) {
    {
        std::lock_guard lock(lock_);
        stopped_ = false;
        finished_ = false;
    }
    sent_ = 0;
    const auto subscription = watch_.Subscribe([this] { Stop(); });
    if (watch_.Signal() != 0)
        return TSendOutcome::Interrupted;

    std::atomic<int> remaining{0}; // the bytes still to go, as the window's timer's Tag
    TDumpSend send(out_, remaining);
    // Declared after the send its ticks use, so that it stops before that goes.
    TTempoTimer timer(nullptr);
    if (!send.Claim() || dump.size() > send.Copy().size())
        return TSendOutcome::Failed;
    std::copy(dump.begin(), dump.end(), send.Copy().begin());
    const int length = static_cast<int>(dump.size());
    if (pace.fast || GoesOutWhole(length))
        progress.Show(0);
    if (send.Start(length, !pace.fast) == TSendStart::Ended)
        return Ended(send, progress);

    timer.SetTempo(SpeedToTempo(pace.speed));
    // Called on the timer's thread.
    timer.OnTimer = [&](TObject*, char) {
        if (send.Tick() == TPacedStep::More)
            return;
        timer.SetEnabled(false);
        send.Finish();
        {
            std::lock_guard lock(lock_);
            finished_ = true;
        }
        changed_.notify_all();
    };
    progress.Show(length - remaining);

    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::milliseconds(HeadPause), [&] { return stopped_; });
    if (stopped_)
        send.RequestStop();
    lock.unlock();
    if (!send.EndPause())
        return Ended(send, progress);

    progress.Begin(length - remaining);
    timer.SetEnabled(true);
    lock.lock();
    const auto done = [&] { return stopped_ || finished_; };
    while (!done()) {
        if (progress.Enabled()) {
            changed_.wait_for(lock, ProgressPeriod, done);
            lock.unlock();
            progress.Show(length - remaining);
            lock.lock();
        } else {
            changed_.wait(lock, done);
        }
    }
    lock.unlock();
    // After a signal: once this returns no tick runs, and the one that ran
    // last has handed its block over.
    timer.SetEnabled(false);
    send.StopHere(); // stopped between ticks: it ends where its last tick left it
    return Ended(send, progress);
}

TSendOutcome TDumpSender::Ended(const TDumpSend& send, TProgressLine& progress) {
    const TSendEnd end = send.Outcome();
    sent_ = end.sent;
    progress.Show(sent_);
    progress.Finish();
    switch (end.kind) {
    case TSendEnd::TKind::Done:
        // A signal during a send as one block is honoured once the port has
        // taken it; a paced send whose last tick ran is sent.
        return !send.Paced() && watch_.Signal() != 0 ? TSendOutcome::Interrupted
                                                     : TSendOutcome::Sent;
    case TSendEnd::TKind::Stopped:
        return TSendOutcome::Interrupted;
    case TSendEnd::TKind::Failed:
    case TSendEnd::TKind::Uncarried:
        break;
    }
    return TSendOutcome::Failed;
}
