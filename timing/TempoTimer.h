#pragma once

// TTempoTimer: a stream of ticks at a musical tempo. A beat has 24 ticks and
// the ticks are numbered within a cycle of 96 (four beats), 1, 2, ..., 95, 0.
// A periodic timer event calls the component back every Resolution ms on the
// timer's own thread; each callback decides from the counters whether a tick
// is due and, if so, calls OnTimer right there with the tick's number.
//
// Threads: the window thread creates and destroys the component and calls the
// setters; OnTimer runs on the timer thread, and may call SetEnabled(false)
// from there to stop the timer from inside its own tick.

#include "midi/mmsystem.h"
#include "platform/Component.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// Tick is the tick's number in its cycle, 0..95.
using TTickEvent = std::function<void(TObject* Sender, char Tick)>;

class TTempoTimer : public TComponent {
public:
    static constexpr int DefaultResolution = 5;           // ms between callbacks
    static constexpr unsigned int DefaultAccuracy = 5;    // ms asked of the platform
    static constexpr std::uint16_t DefaultTempo = 120;    // beats per minute
    static constexpr std::uint16_t DefaultMaxPending = 2; // tick lengths
    static constexpr int TicksPerBeat = 24;
    static constexpr int TicksPerCycle = 96;

    explicit TTempoTimer(TComponent* AOwner);
    // Stops the timer: once it returns no callback runs or is still running
    // on this component.
    ~TTempoTimer() override;

    // Properties, set on the window thread. The setters act at once: given the
    // value already set they do nothing; on a running timer a change of Tempo,
    // Resolution or Accuracy restarts the periodic event.
    bool Enabled() const { return FEnabled; }
    // Called on the window thread, or from inside OnTimer to stop the timer.
    // Disabling clears the tick counters; enabling starts from them.
    void SetEnabled(bool Value);

    int Resolution() const { return FResolution; }
    // Keeps the tick number and re-bases the schedule on the new period.
    // A period of 0 or less is refused and not stored.
    void SetResolution(int Value);

    unsigned int Accuracy() const { return FAccuracy; }
    void SetAccuracy(unsigned int Value);

    unsigned short Tempo() const { return FTempo; }
    // Keeps the tick number and re-bases the schedule on the new tick length.
    // Tempo 0 is stored but has no tick length: raises EZeroDivide and leaves
    // the tick length and the schedule as they were.
    void SetTempo(unsigned short Value);

    unsigned short MaxPending() const;
    // Takes effect at the next callback; never restarts the timer.
    void SetMaxPending(unsigned short Value);

    // Called on the timer thread. Assign it while the timer is stopped.
    TTickEvent OnTimer;

protected:
    // Starts the periodic event with the period `Period` ms.
    void PrepareMMTimer(unsigned int Period);
    // Stops it; from inside OnTimer it does not wait for the running callback.
    void UnprepareMMTimer();
    // The operations below run with FLock held.
    void UpdateReal();
    void UpdateTimerCount();
    void ResetData();
    bool MaxOverpass();
    bool MatchesTick();

    // 1/60 as exactly as the 64-bit significand holds it: Tempo × K is beats
    // per second.
    static constexpr long double K = 1.0L / 60;

    // FLock guards every field that the callback reads or writes: TimerID,
    // FResolution, TickLength, FMaxPending, LastTime, TickCount, TimerCount.
    // Never held while OnTimer runs or while the event is killed.
    mutable std::mutex FLock;
    // Held by the timer thread while OnTimer runs, FLock not: the destructor
    // takes it after the kill, so that a handler that stopped its own timer
    // (which then waited for nothing) has returned before the component and
    // what the handler reaches go.
    std::mutex FHandlerRunning;

    UINT TimerID = 0; // 0: no event runs, or the platform refused one
    int FResolution = DefaultResolution;
    std::atomic<bool> FEnabled{false};
    unsigned int FAccuracy = DefaultAccuracy;
    std::uint16_t FTempo = DefaultTempo;
    long double TickLength = 0; // ms, from FTempo by UpdateReal
    std::uint16_t FMaxPending = DefaultMaxPending;
    DWORD LastTime = 0;        // the clock at the last processed callback
    std::int8_t TickCount = 0; // ticks delivered in the cycle, 0..95
    // Callbacks counted against the schedule since the cycle's base; negative
    // for a while after the cycle wraps.
    std::int32_t TimerCount = 0;

private:
    // Runs Store under FLock; on a running timer, stops the event before and
    // starts it again after, with the period Resolution.
    void StoreAndRestart(const std::function<void()>& Store);

    friend void TimerCallback(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                              DWORD_PTR dw2);
};

// The periodic event's callback, on the timer thread. dwUser is the component;
// the other arguments are unused.
void TimerCallback(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
