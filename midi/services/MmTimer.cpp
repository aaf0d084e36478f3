// The timer services: timer periods, periodic events on threads of their own,
// and the millisecond clock. Installed TimerHooks stand in for the clock and
// the threads.

#include "midi/detail/MonotonicClock.h"
#include "midi/detail/TimerThread.h"
#include "midi/mmsystem.h"
#include "midi/services/TimerHooks.h"
#include "midi/services/TimerInternal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using velcadi::midi::TimerHooks;
using velcadi::midi::TimerThread;
using velcadi::midi::internal::TimerEvent;

// Null in the programs. Read without a lock by timeGetTime, so the real clock
// costs no lock.
std::atomic<TimerHooks*> installedHooks{nullptr};

TimerHooks* Hooks() {
    return installedHooks.load(std::memory_order_acquire);
}

// Tells the hooks of a service call, "name(arg, ...)": the text is made only
// when hooks are installed, never in the programs.
void LogCall(const char* name, std::initializer_list<UINT> args) {
    TimerHooks* hooks = Hooks();
    if (!hooks)
        return;
    std::string call = std::string(name) + '(';
    for (const UINT arg : args)
        call += (call.back() == '(' ? "" : ", ") + std::to_string(arg);
    hooks->Called(call + ')');
}

// Every timer event and open period of the process; each call of the services
// on any thread. Its lock is never held while a callback runs or while a kill
// waits for one, so callbacks may call any service.
class TimerTable {
public:
    ~TimerTable() {
        // At exit: stop what is left. A callback may still be running and may
        // call a service, so the threads are stopped outside the lock.
        std::vector<std::unique_ptr<TimerThread>> threads;
        {
            const std::lock_guard lock(mutex_);
            for (auto& [id, live] : live_)
                if (live.thread)
                    threads.push_back(std::move(live.thread));
            live_.clear();
            std::move(retired_.begin(), retired_.end(), std::back_inserter(threads));
            retired_.clear();
        }
        threads.clear(); // each destructor stops and joins its thread
    }

    // Linux has no system-wide timer period to raise: each event's thread
    // already sleeps to the nanosecond. Begins and ends are only counted.
    MMRESULT BeginPeriod(UINT period) {
        const std::lock_guard lock(mutex_);
        LogCall("timeBeginPeriod", {period});
        if (period == 0)
            return TIMERR_NOCANDO;
        openPeriods_.insert(period);
        return TIMERR_NOERROR;
    }

    MMRESULT EndPeriod(UINT period) {
        const std::lock_guard lock(mutex_);
        LogCall("timeEndPeriod", {period});
        if (period == 0)
            return TIMERR_NOCANDO;
        // An end without its begin is tolerated: it ends nothing.
        if (const auto open = openPeriods_.find(period); open != openPeriods_.end())
            openPeriods_.erase(open);
        return TIMERR_NOERROR;
    }

    // Only periodic events are offered: nothing in the program asks for a one-shot.
    UINT SetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                  UINT flags) {
        const std::lock_guard lock(mutex_);
        LogCall("timeSetEvent", {delay, resolution});
        ReapRetired();
        if (delay == 0 || callback == nullptr || (flags & TIME_PERIODIC) == 0)
            return 0;

        TimerHooks* hooks = Hooks();
        LiveEvent live;
        live.event = {.id = NextId(),
                      .delay = delay,
                      .resolution = resolution,
                      .callback = callback,
                      .user = user,
                      .flags = flags,
                      .ownThread = !hooks || hooks->EventsRunOnThreads()};
        // The resolution asks for no more than the thread gives anyway.
        if (live.event.ownThread)
            live.thread = std::make_unique<TimerThread>(live.event.id, delay, callback, user);
        const UINT id = live.event.id;
        live_.emplace(id, std::move(live));
        return id;
    }

    MMRESULT KillEvent(UINT id) {
        std::unique_ptr<TimerThread> thread;
        {
            const std::lock_guard lock(mutex_);
            LogCall("timeKillEvent", {id});
            const auto live = live_.find(id);
            if (live == live_.end())
                return MMSYSERR_INVALPARAM;
            thread = std::move(live->second.thread);
            live_.erase(live);
        }
        if (!thread)
            return TIMERR_NOERROR;
        // Outside the lock: the call we may wait for may itself call the services.
        thread->Stop();
        const std::lock_guard lock(mutex_);
        retired_.push_back(std::move(thread));
        ReapRetired();
        return TIMERR_NOERROR;
    }

    std::vector<TimerEvent> LiveEvents() {
        const std::lock_guard lock(mutex_);
        std::vector<TimerEvent> events;
        for (const auto& [id, live] : live_)
            events.push_back(live.event);
        return events;
    }

    // The live event `id`, copied out so that its callback runs without the lock.
    std::optional<TimerEvent> FindEvent(UINT id) {
        const std::lock_guard lock(mutex_);
        const auto live = live_.find(id);
        if (live == live_.end())
            return std::nullopt;
        return live->second.event;
    }

    std::vector<UINT> OpenPeriods() {
        const std::lock_guard lock(mutex_);
        return {openPeriods_.begin(), openPeriods_.end()};
    }

private:
    struct LiveEvent {
        TimerEvent event;
        std::unique_ptr<TimerThread> thread; // null for an event fired by hand
    };

    // A fresh id: never 0, never one of a live event, even once the counter
    // has wrapped. Called with mutex_ held.
    UINT NextId() {
        do
            ++lastId_;
        while (lastId_ == 0 || live_.contains(lastId_));
        return lastId_;
    }

    // Called with mutex_ held: joins the killed events' threads that have
    // ended, which never blocks.
    void ReapRetired() {
        std::erase_if(retired_, [](const auto& thread) { return thread->Finished(); });
    }

    std::mutex mutex_;
    std::map<UINT, LiveEvent> live_;
    // Threads of killed events that may not have ended yet: a thread ends at
    // its next deadline, and one killed from inside its own callback cannot
    // be joined there.
    std::vector<std::unique_ptr<TimerThread>> retired_;
    std::multiset<UINT> openPeriods_;
    UINT lastId_ = 0;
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

MMRESULT timeBeginPeriod(UINT uPeriod) {
    return Timers().BeginPeriod(uPeriod);
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    return Timers().EndPeriod(uPeriod);
}

UINT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                  UINT fuEvent) {
    return Timers().SetEvent(uDelay, uResolution, lpTimeProc, dwUser, fuEvent);
}

MMRESULT timeKillEvent(UINT uTimerID) {
    return Timers().KillEvent(uTimerID);
}

DWORD timeGetTime() {
    TimerHooks* hooks = Hooks();
    if (!hooks)
        return RealTime();
    hooks->Called("timeGetTime");
    return hooks->Now(RealTime());
}

namespace velcadi::midi {

void InstallTimerHooks(TimerHooks* hooks) {
    installedHooks.store(hooks, std::memory_order_release);
}

namespace internal {

std::vector<TimerEvent> LiveTimerEvents() {
    return Timers().LiveEvents();
}

bool FireTimerEvent(UINT id) {
    const std::optional<TimerEvent> event = Timers().FindEvent(id);
    if (!event)
        return false;
    event->callback(event->id, 0, event->user, 0, 0);
    return true;
}

std::vector<UINT> OpenTimerPeriods() {
    return Timers().OpenPeriods();
}

std::size_t RunningTimerThreads() {
    return TimerThread::Running();
}

} // namespace internal

} // namespace velcadi::midi
