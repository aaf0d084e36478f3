// The timer services: timer periods, periodic events on threads of their own,
// the millisecond clock, and the test seams that stand in for the clock and
// the threads.

#include "midi/MonotonicClock.h"
#include "midi/TimerSeams.h"
#include "midi/TimerThread.h"
#include "midi/mmsystem.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

namespace {

using velcadi::midi::TimerThread;
using velcadi::mmtest::TimerEvent;

// The hand-set clock of ManualClock.
std::atomic<bool> manualClock{false};
std::atomic<DWORD> manualNow{0};

// Set while ManualTimers is alive; read without the lock by timeGetTime so the
// real clock costs no lock.
std::atomic<bool> manualTimers{false};

struct LiveEvent {
    TimerEvent Event;
    std::unique_ptr<TimerThread> Thread; // null for an event fired by hand
};

// Every timer event of the process. Its lock is never held while a callback
// runs or while a kill waits for one, so callbacks may call any service.
class TimerTable {
public:
    ~TimerTable() {
        // At exit: stop what is left. A callback may still be running and may
        // call a service, so the threads are stopped outside the lock.
        std::vector<std::unique_ptr<TimerThread>> threads;
        {
            std::lock_guard lock(Lock);
            for (auto& [id, live] : Live)
                if (live.Thread)
                    threads.push_back(std::move(live.Thread));
            Live.clear();
            std::move(Retired.begin(), Retired.end(), std::back_inserter(threads));
            Retired.clear();
        }
        threads.clear(); // each destructor stops and joins its thread
    }

    // A fresh id: never 0, never one of a live event, even once the counter
    // has wrapped. Called with Lock held.
    UINT NextId() {
        do
            ++LastId;
        while (LastId == 0 || Live.contains(LastId));
        return LastId;
    }

    // Called with Lock held: joins the killed events' threads that have
    // ended, which never blocks.
    void ReapRetired() {
        std::erase_if(Retired, [](const auto& thread) { return thread->Finished(); });
    }

    void Log(std::string call) {
        if (manualTimers)
            Calls.push_back(std::move(call));
    }

    std::mutex Lock;
    std::map<UINT, LiveEvent> Live;
    // Threads of killed events that may not have ended yet: a thread ends at
    // its next deadline, and one killed from inside its own callback cannot
    // be joined there.
    std::vector<std::unique_ptr<TimerThread>> Retired;
    std::multiset<UINT> OpenPeriods;
    std::vector<std::string> Calls;
    UINT LastId = 0;
};

TimerTable& Timers() {
    static TimerTable table;
    return table;
}

constexpr std::int64_t NsPerMs = 1'000'000;

DWORD RealTime() {
    return static_cast<DWORD>(velcadi::midi::MonotonicNs() /
                              NsPerMs); // cut to 32 bits: the clock wraps
}

} // namespace

// Linux has no system-wide timer period to raise: each event's thread already
// sleeps to the nanosecond. Begins and ends are only counted.
MMRESULT timeBeginPeriod(UINT uPeriod) {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    timers.Log("timeBeginPeriod(" + std::to_string(uPeriod) + ")");
    if (uPeriod == 0)
        return TIMERR_NOCANDO;
    timers.OpenPeriods.insert(uPeriod);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    timers.Log("timeEndPeriod(" + std::to_string(uPeriod) + ")");
    if (uPeriod == 0)
        return TIMERR_NOCANDO;
    // An end without its begin is tolerated: it ends nothing.
    if (const auto open = timers.OpenPeriods.find(uPeriod); open != timers.OpenPeriods.end())
        timers.OpenPeriods.erase(open);
    return TIMERR_NOERROR;
}

// Only periodic events are offered: nothing in the program asks for a one-shot.
UINT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                  UINT fuEvent) {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    timers.Log("timeSetEvent(" + std::to_string(uDelay) + ", " + std::to_string(uResolution) + ")");
    timers.ReapRetired();
    if (uDelay == 0 || lpTimeProc == nullptr || (fuEvent & TIME_PERIODIC) == 0)
        return 0;

    LiveEvent live;
    live.Event = {timers.NextId(), uDelay, uResolution, lpTimeProc, dwUser, fuEvent};
    // The resolution asks for no more than the thread gives anyway.
    if (!manualTimers)
        live.Thread = std::make_unique<TimerThread>(live.Event.Id, uDelay, lpTimeProc, dwUser);
    const UINT id = live.Event.Id;
    timers.Live.emplace(id, std::move(live));
    return id;
}

MMRESULT timeKillEvent(UINT uTimerID) {
    auto& timers = Timers();
    std::unique_ptr<TimerThread> thread;
    {
        std::lock_guard lock(timers.Lock);
        timers.Log("timeKillEvent(" + std::to_string(uTimerID) + ")");
        const auto live = timers.Live.find(uTimerID);
        if (live == timers.Live.end())
            return MMSYSERR_INVALPARAM;
        thread = std::move(live->second.Thread);
        timers.Live.erase(live);
    }
    if (!thread)
        return TIMERR_NOERROR;
    // Outside the lock: the call we may wait for may itself call the services.
    thread->Stop();
    std::lock_guard lock(timers.Lock);
    timers.Retired.push_back(std::move(thread));
    timers.ReapRetired();
    return TIMERR_NOERROR;
}

DWORD timeGetTime() {
    const DWORD now = manualClock ? manualNow.load() : RealTime();
    if (manualTimers) {
        auto& timers = Timers();
        std::lock_guard lock(timers.Lock);
        timers.Log("timeGetTime");
    }
    return now;
}

namespace velcadi::mmtest {

ManualClock::ManualClock(DWORD start) {
    manualNow = start;
    manualClock = true;
}

ManualClock::~ManualClock() {
    manualClock = false;
}

void ManualClock::Set(DWORD now) {
    manualNow = now;
}

void ManualClock::Advance(DWORD ms) {
    manualNow += ms;
} // unsigned: wraps at 2^32

DWORD ManualClock::Now() const {
    return manualNow;
}

ManualTimers::ManualTimers() {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    timers.Calls.clear();
    manualTimers = true;
}

ManualTimers::~ManualTimers() {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    manualTimers = false;
    std::erase_if(timers.Live, [](const auto& entry) { return !entry.second.Thread; });
    timers.Calls.clear();
}

bool FireTimer(UINT id) {
    TimerEvent event;
    {
        auto& timers = Timers();
        std::lock_guard lock(timers.Lock);
        const auto live = timers.Live.find(id);
        if (live == timers.Live.end())
            return false;
        event = live->second.Event;
    }
    event.Callback(event.Id, 0, event.User, 0, 0);
    return true;
}

std::vector<TimerEvent> LiveTimerEvents() {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    std::vector<TimerEvent> events;
    for (const auto& [id, live] : timers.Live)
        events.push_back(live.Event);
    return events;
}

std::vector<std::string> TimerCalls() {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    return timers.Calls;
}

void ClearTimerCalls() {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    timers.Calls.clear();
}

std::vector<UINT> OpenTimerPeriods() {
    auto& timers = Timers();
    std::lock_guard lock(timers.Lock);
    return {timers.OpenPeriods.begin(), timers.OpenPeriods.end()};
}

std::size_t RunningTimerThreads() {
    return TimerThread::Running();
}

} // namespace velcadi::mmtest
