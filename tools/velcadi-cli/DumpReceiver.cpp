#include "tools/velcadi-cli/DumpReceiver.h"

#include "midi/MidiIn.h"

#include <thread>

TDumpReceiver::TDumpReceiver(TMidiIn& In)
    : FIn(In), FCapture(std::span<char, SysexBufferSize>(FBuffer), In.Tag) {
    FIn.OnSysEx = [this](TObject*, char* Data, int Size) { Receive(Data, Size); };
}

TDumpReceiver::~TDumpReceiver() {
    FIn.SetUsing(false); // waits for a block being handled
    FIn.OnSysEx = nullptr;
}

void TDumpReceiver::Receive(const char* Data, int Size) {
    const TCaptureReport Report = FCapture.Receive(Data, Size);
    std::optional<TReceiveOutcome> Outcome;
    if (Report.Done)
        Outcome = TReceiveOutcome::Captured;
    else if (Report.Status == TDumpCapture::TooLongStatus)
        Outcome = TReceiveOutcome::TooLong;

    std::lock_guard Lock(FLock);
    FLastBlock = TClock::now();
    if (!Outcome || !FArmed || FOutcome)
        return; // still coming, or not the reply, or after it
    FOutcome = Outcome;
    if (Report.Done)
        FDump.assign(Report.Dump.data(), Report.Dump.data() + DumpLength(Report.Dump.data()));
    FChanged.notify_all();
}

void TDumpReceiver::Arm() {
    FDamageAtArm = FIn.DamageCount();
    std::lock_guard Lock(FLock);
    FArmed = true;
    FOutcome.reset();
    FLastBlock = TClock::now();
}

bool TDumpReceiver::Damaged(TReceiveOutcome Outcome) const {
    if (Outcome == TReceiveOutcome::Captured)
        std::this_thread::sleep_for(DamageSettle);
    return FIn.DamageCount() != FDamageAtArm;
}

void TDumpReceiver::Stop() {
    {
        std::lock_guard Lock(FLock);
        FStopped = true;
    }
    FChanged.notify_all();
}

TReceiveOutcome TDumpReceiver::Wait(std::chrono::milliseconds Timeout, TInterruptWatch& Watch) {
    const auto Subscription = Watch.Subscribe([this] { Stop(); });
    std::unique_lock Lock(FLock);
    for (;;) {
        if (FOutcome)
            return *FOutcome;
        if (FStopped)
            return TReceiveOutcome::Interrupted;
        // Every block moves the deadline on; a wake-up before it looks again.
        const TClock::time_point Deadline = FLastBlock + Timeout;
        if (TClock::now() >= Deadline)
            return TReceiveOutcome::NoReply;
        FChanged.wait_until(Lock, Deadline);
    }
}
