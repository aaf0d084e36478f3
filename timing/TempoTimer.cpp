#include "timing/TempoTimer.h"

#include "platform/Exception.h"

#include <limits>
#include <utility>

static_assert(std::numeric_limits<long double>::digits == 64,
              "the tick arithmetic needs the 80-bit real with its 64-bit significand");

namespace {

constexpr long double MsPerSecond = 1000;

} // namespace

TTempoTimer::TTempoTimer(TComponent* AOwner) : TComponent(AOwner) {
    std::lock_guard lock(FLock);
    UpdateReal();
    ResetData();
}

TTempoTimer::~TTempoTimer() {
    UnprepareMMTimer();
    const std::lock_guard returned(FHandlerRunning);
}

void TTempoTimer::SetEnabled(bool Value) {
    // Exchanged, so that of two disables racing (the window thread and a
    // handler on the timer thread) only one stops the timer.
    if (FEnabled.exchange(Value) == Value)
        return;
    if (Value) {
        PrepareMMTimer(FResolution);
        return;
    }
    UnprepareMMTimer();
    std::lock_guard lock(FLock);
    ResetData();
}

void TTempoTimer::SetResolution(int Value) {
    // A period of 0 or less has no callbacks and nothing to divide by.
    if (Value <= 0 || Value == FResolution)
        return;
    StoreAndRestart([this, Value] { FResolution = Value; });
    std::lock_guard lock(FLock);
    UpdateReal();
    UpdateTimerCount();
}

void TTempoTimer::SetAccuracy(unsigned int Value) {
    if (Value == FAccuracy)
        return;
    // The restart ends the period of the old accuracy and begins the new one.
    StoreAndRestart([this, Value] { FAccuracy = Value; });
}

void TTempoTimer::SetTempo(unsigned short Value) {
    if (Value == FTempo)
        return;
    StoreAndRestart([this, Value] { FTempo = Value; });
    std::lock_guard lock(FLock);
    UpdateReal(); // throws on tempo 0 before anything else changes
    UpdateTimerCount();
}

unsigned short TTempoTimer::MaxPending() const {
    std::lock_guard lock(FLock);
    return FMaxPending;
}

void TTempoTimer::SetMaxPending(unsigned short Value) {
    std::lock_guard lock(FLock);
    FMaxPending = Value;
}

void TTempoTimer::StoreAndRestart(const std::function<void()>& Store) {
    if (!FEnabled) {
        std::lock_guard lock(FLock);
        Store();
        return;
    }
    UnprepareMMTimer();
    {
        std::lock_guard lock(FLock);
        Store();
    }
    // A handler may have disabled the timer while the kill waited for its
    // callback: then it stays stopped.
    if (FEnabled)
        PrepareMMTimer(FResolution);
}

void TTempoTimer::PrepareMMTimer(unsigned int Period) {
    (void)timeBeginPeriod(FAccuracy); // nothing to do on failure: the event runs regardless
    // Held while the event starts, so that its first callback finds TimerID
    // and LastTime in place.
    std::lock_guard lock(FLock);
    TimerID = timeSetEvent(Period, FAccuracy, TimerCallback, reinterpret_cast<DWORD_PTR>(this),
                           TIME_PERIODIC);
    LastTime = timeGetTime();
}

void TTempoTimer::UnprepareMMTimer() {
    UINT id = 0;
    {
        std::lock_guard lock(FLock);
        id = std::exchange(TimerID, 0);
    }
    // Unlocked: killing waits for a running callback, which needs the lock.
    // From inside OnTimer the kill does not wait for its own callback.
    if (id != 0)
        (void)timeKillEvent(id); // an event already gone has nothing left to stop
    (void)timeEndPeriod(FAccuracy);
}

void TTempoTimer::UpdateReal() {
    const long double ticksPerSecond = (static_cast<long double>(FTempo) * K) * TicksPerBeat;
    if (ticksPerSecond == 0)
        throw EZeroDivide("Floating point division by zero");
    TickLength = MsPerSecond / ticksPerSecond;
}

void TTempoTimer::UpdateTimerCount() {
    // Where the schedule under the current tick length places the ticks
    // already delivered in this cycle; the cast truncates toward zero.
    TimerCount = static_cast<std::int32_t>((TickCount * TickLength) / FResolution);
}

void TTempoTimer::ResetData() {
    TickCount = 0;
    TimerCount = 0;
}

bool TTempoTimer::MaxOverpass() {
    const DWORD now = timeGetTime();
    const DWORD elapsed = now - LastTime; // unsigned: right across a wrap of the clock
    const bool over =
        static_cast<long double>(FMaxPending) < static_cast<long double>(elapsed) / TickLength;
    // A skipped callback brings LastTime one period nearer to the clock, so a
    // run of late callbacks arriving together ends the skipping.
    LastTime = over ? LastTime + static_cast<DWORD>(FResolution) : now;
    return over;
}

bool TTempoTimer::MatchesTick() {
    if (TimerCount * FResolution < TickCount * TickLength) {
        ++TimerCount;
        return false;
    }
    ++TickCount;
    ++TimerCount;
    if (TickCount >= TicksPerCycle) {
        TickCount = 0;
        // The cycle's base: the next tick is due one tick length after this one.
        TimerCount = static_cast<std::int32_t>(-(TickLength / FResolution));
    }
    return true;
}

void TimerCallback(UINT, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR) {
    auto* Timer = reinterpret_cast<TTempoTimer*>(dwUser);
    char Tick = 0;
    {
        std::lock_guard lock(Timer->FLock);
        if (Timer->MaxOverpass())
            return;
        // Without a handler the schedule stands still until one is assigned.
        if (!Timer->OnTimer)
            return;
        if (!Timer->MatchesTick())
            return;
        Tick = static_cast<char>(Timer->TickCount);
    }
    // Without FLock: the handler may disable the timer, which kills this very
    // event and clears the counters. Only FHandlerRunning is touched after it
    // returns, and released last.
    const std::lock_guard running(Timer->FHandlerRunning);
    Timer->OnTimer(Timer, Tick);
}
