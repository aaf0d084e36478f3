// The timer seams are one TimerHooks object, installed while a ManualClock or
// a ManualTimers is alive.

#include "midi/testing/TimerSeams.h"

#include "midi/services/TimerHooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velcadi::mmtest {

namespace {

class SeamHooks final : public midi::TimerHooks {
public:
    DWORD Now(DWORD realMs) override { return manualClock_ ? manualNow_.load() : realMs; }

    bool EventsRunOnThreads() override { return !manualTimers_; }

    void Called(std::string_view call) override {
        const std::lock_guard lock(mutex_);
        if (manualTimers_)
            calls_.emplace_back(call);
    }

    void StartClock(DWORD start) {
        manualNow_ = start;
        manualClock_ = true;
        Reinstall();
    }
    void StopClock() {
        manualClock_ = false;
        Reinstall();
    }
    void SetNow(DWORD now) { manualNow_ = now; }
    void Advance(DWORD ms) { manualNow_ += ms; } // unsigned: wraps at 2^32
    DWORD ClockNow() const { return manualNow_; }

    void StartTimers() {
        {
            const std::lock_guard lock(mutex_);
            calls_.clear();
            manualTimers_ = true;
        }
        Reinstall();
    }
    void StopTimers() {
        {
            const std::lock_guard lock(mutex_);
            manualTimers_ = false;
            calls_.clear();
        }
        Reinstall();
    }

    std::vector<std::string> Calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        const std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    // Installed while either guard is alive: the services then ask on every call.
    void Reinstall() { midi::InstallTimerHooks(manualClock_ || manualTimers_ ? this : nullptr); }

    std::atomic<bool> manualClock_{false};
    std::atomic<DWORD> manualNow_{0};
    std::atomic<bool> manualTimers_{false};
    std::mutex mutex_; // guards calls_, and manualTimers_ against the log
    std::vector<std::string> calls_;
};

// Lives until the program ends: a timer thread's call that loaded it may still
// be under way when the guards are gone.
SeamHooks& Hooks() {
    static SeamHooks hooks;
    return hooks;
}

} // namespace

ManualClock::ManualClock(DWORD start) {
    Hooks().StartClock(start);
}

ManualClock::~ManualClock() {
    Hooks().StopClock();
}

void ManualClock::Set(DWORD now) {
    Hooks().SetNow(now);
}

void ManualClock::Advance(DWORD ms) {
    Hooks().Advance(ms);
}

DWORD ManualClock::Now() const {
    return Hooks().ClockNow();
}

ManualTimers::ManualTimers() {
    Hooks().StartTimers();
}

ManualTimers::~ManualTimers() {
    Hooks().StopTimers();
    // The events fired by hand that are still live go with the guard; events
    // set from here on get threads again.
    for (const TimerEvent& event : midi::internal::LiveTimerEvents())
        if (!event.ownThread)
            (void)timeKillEvent(event.id); // refused: its owner killed it meanwhile
}

bool FireTimer(UINT id) {
    return midi::internal::FireTimerEvent(id);
}

std::vector<TimerEvent> LiveTimerEvents() {
    return midi::internal::LiveTimerEvents();
}

std::vector<std::string> TimerCalls() {
    return Hooks().Calls();
}

void ClearTimerCalls() {
    Hooks().ClearCalls();
}

std::vector<UINT> OpenTimerPeriods() {
    return midi::internal::OpenTimerPeriods();
}

std::size_t RunningTimerThreads() {
    return midi::internal::RunningTimerThreads();
}

} // namespace velcadi::mmtest
