#pragma once

// The one way into the timer services from outside them: an object that
// stands in for the clock and the timer threads and is told of every call.
// None is installed in the programs; timeGetTime then costs one atomic load
// beyond the clock.

#include "midi/mmsystem.h"

#include <string_view>

namespace velcadi::midi {

class TimerHooks {
public:
    virtual ~TimerHooks() = default;

    // Any thread: the time timeGetTime answers, in ms, given the monotonic
    // clock's (`realMs`, cut to 32 bits).
    virtual DWORD Now(DWORD realMs) = 0;

    // Any thread, with the services' lock held: whether an event being set
    // gets a thread of its own. An event without one calls back only when
    // fired (internal::FireTimerEvent).
    virtual bool EventsRunOnThreads() = 0;

    // Any thread, with the services' lock held except for timeGetTime: one
    // service call, as "timeBeginPeriod(5)", "timeEndPeriod(5)",
    // "timeSetEvent(5, 1)" (delay, resolution), "timeKillEvent(3)" or
    // "timeGetTime". Never calls a service.
    virtual void Called(std::string_view call) = 0;
};

// Any thread: the services use `hooks` from their next call on; null gives
// them the clock and the threads back. A call already under way may still use
// the hooks it loaded, so they live until the program ends.
void InstallTimerHooks(TimerHooks* hooks);

} // namespace velcadi::midi
