#include "tools/velcadi-cli/DumpSender.h"

#include "app/PacedSend.h"
#include "midi/MidiOut.h"
#include "timing/TempoTimer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto ProgressPeriod = 200ms;

} // namespace

TDumpSender::TDumpSender(TMidiOut& Out, TInterruptWatch& Watch) : FOut(Out), FWatch(Watch) {}

void TDumpSender::Stop() {
    {
        std::lock_guard Lock(FLock);
        FStopped = true;
    }
    FChanged.notify_all();
}

TSendOutcome TDumpSender::Send(std::span<char> Dump, TSendPace Pace, TProgressLine& Progress) {
    {
        std::lock_guard Lock(FLock);
        FStopped = false;
        FFinished = false;
        FFailed = false;
    }
    FSent = 0;
    const auto Subscription = FWatch.Subscribe([this] { Stop(); });
    if (FWatch.Signal() != 0)
        return TSendOutcome::Interrupted;

    const int Length = static_cast<int>(Dump.size());
    if (Pace.Fast || GoesOutWhole(Length)) {
        // One step: a signal meanwhile is honoured once the port has taken it.
        Progress.Show(0);
        FOut.SysEx(Dump.data(), Length);
        const bool Sent = FOut.LastSysExSent();
        FSent = Sent ? Length : 0;
        Progress.Show(FSent);
        Progress.Finish();
        if (!Sent)
            return TSendOutcome::Failed;
        return FWatch.Signal() != 0 ? TSendOutcome::Interrupted : TSendOutcome::Sent;
    }
    return SendPaced(Dump, Pace.Speed, Progress);
}

TSendOutcome TDumpSender::SendPaced(std::span<char> Dump, int Speed, TProgressLine& Progress) {
    const int Length = static_cast<int>(Dump.size());
    int Position = 0;
    // Declared after the state its ticks use, so that it stops before that goes.
    TTempoTimer Timer(nullptr);
    Timer.SetTempo(SpeedToTempo(Speed));
    // Called on the timer's thread.
    Timer.OnTimer = [&](TObject*, char) {
        const TPacedStep Step = SendPacedTick(FOut, Dump.data(), Position, Timer.Tag);
        if (Step == TPacedStep::More)
            return;
        Timer.SetEnabled(false);
        {
            std::lock_guard Lock(FLock);
            FFinished = true;
            FFailed = Step == TPacedStep::Stopped;
        }
        FChanged.notify_all();
    };

    if (!SendPacedHead(FOut, Dump.data(), Length, Position, Timer.Tag)) {
        FSent = 0;
        Progress.Finish();
        return TSendOutcome::Failed;
    }
    Progress.Show(Length - Timer.Tag);

    std::unique_lock Lock(FLock);
    if (!FChanged.wait_for(Lock, std::chrono::milliseconds(HeadPause), [&] { return FStopped; })) {
        Lock.unlock();
        Progress.Begin(Length - Timer.Tag);
        Timer.SetEnabled(true);
        Lock.lock();
        const auto Done = [&] { return FStopped || FFinished; };
        while (!Done()) {
            if (Progress.Enabled()) {
                FChanged.wait_for(Lock, ProgressPeriod, Done);
                Lock.unlock();
                Progress.Show(Length - Timer.Tag);
                Lock.lock();
            } else {
                FChanged.wait(Lock, Done);
            }
        }
    }
    const bool Finished = FFinished;
    const bool Failed = FFailed;
    Lock.unlock();

    // After a signal: once this returns no tick runs, and the one that ran
    // last has handed its block over.
    Timer.SetEnabled(false);
    FSent = Length - Timer.Tag;
    Progress.Show(FSent);
    Progress.Finish();
    if (Failed)
        return TSendOutcome::Failed;
    return Finished ? TSendOutcome::Sent : TSendOutcome::Interrupted;
}
