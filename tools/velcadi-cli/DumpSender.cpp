/*
 * Hands a dump to the output port, as a single block or as a head followed by timer ticks. Send
 * resets the shared flags, subscribes to signals and picks the way; in the paced one the main
 * thread sleeps on changed_ and draws progress while the timer's thread sends. The flags under
 * lock_ carry the end of the send between the threads.
 */
#include "tools/velcadi-cli/DumpSender.h"

#include "app/PacedSend.h"
#include "midi/MidiOut.h"
#include "timing/TempoTimer.h"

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

// The flags are reset before subscribing: a signal that came earlier makes Subscribe call Stop at
// once, and a later reset would erase that.
TSendOutcome TDumpSender::Send(std::span<char> dump, TSendPace pace, TProgressLine& progress) {
    {
        std::lock_guard lock(lock_);
        stopped_ = false;
        finished_ = false;
        failed_ = false;
    }
    sent_ = 0;
    const auto subscription = watch_.Subscribe([this] { Stop(); });
    if (watch_.Signal() != 0)
        return TSendOutcome::Interrupted;

    const int length = static_cast<int>(dump.size());
    if (pace.fast || GoesOutWhole(length)) {
        // One step: a signal meanwhile is honoured once the port has taken it.
        progress.Show(0);
        out_.SysEx(dump.data(), length);
        const bool sent = out_.LastSysExSent();
        sent_ = sent ? length : 0;
        progress.Show(sent_);
        progress.Finish();
        if (!sent)
            return TSendOutcome::Failed;
        return watch_.Signal() != 0 ? TSendOutcome::Interrupted : TSendOutcome::Sent;
    }
    return SendPaced(dump, pace.speed, progress);
}

// The timer's Tag holds the bytes still to go, so length minus Tag is what has gone: for 100
// bytes, a 6-byte head leaves 94 and progress shows 6.
TSendOutcome TDumpSender::SendPaced(std::span<char> dump, int speed, TProgressLine& progress) {
    const int length = static_cast<int>(dump.size());
    int position = 0;
    // Declared after the state its ticks use, so that it stops before that goes.
    TTempoTimer timer(nullptr);
    timer.SetTempo(SpeedToTempo(speed));
    // Called on the timer's thread.
    timer.OnTimer = [&](TObject*, char) {
        const TPacedStep step = SendPacedTick(out_, dump.data(), position, timer.Tag);
        if (step == TPacedStep::More)
            return;
        timer.SetEnabled(false);
        {
            std::lock_guard lock(lock_);
            finished_ = true;
            failed_ = step == TPacedStep::Stopped;
        }
        changed_.notify_all();
    };

    if (!SendPacedHead(out_, dump.data(), length, position, timer.Tag)) {
        sent_ = 0;
        progress.Finish();
        return TSendOutcome::Failed;
    }
    progress.Show(length - timer.Tag);

    std::unique_lock lock(lock_);
    // False means the pause ran out without a stop, and then the ticks may start.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(HeadPause), [&] { return stopped_; })) {
        lock.unlock();
        progress.Begin(length - timer.Tag);
        timer.SetEnabled(true);
        lock.lock();
        const auto done = [&] { return stopped_ || finished_; };
        while (!done()) {
            if (progress.Enabled()) {
                changed_.wait_for(lock, ProgressPeriod, done);
                lock.unlock();
                progress.Show(length - timer.Tag);
                lock.lock();
            } else {
                changed_.wait(lock, done);
            }
        }
    }
    const bool finished = finished_;
    const bool failed = failed_;
    // Unlocked before the timer stops, since stopping waits for a running tick and that tick may
    // need lock_ to finish.
    lock.unlock();

    // After a signal: once this returns no tick runs, and the one that ran
    // last has handed its block over.
    timer.SetEnabled(false);
    sent_ = length - timer.Tag;
    progress.Show(sent_);
    progress.Finish();
    // Tested first, because a failed tick sets finished_ as well.
    if (failed)
        return TSendOutcome::Failed;
    return finished ? TSendOutcome::Sent : TSendOutcome::Interrupted;
}
