#pragma once

// What the timer services show their tests and benchmarks, beyond the public
// calls: their own state, and a way to call an event back without its thread.

#include "midi/mmsystem.h"

#include <cstddef>
#include <vector>

namespace velcadi::midi::internal {

// An event as timeSetEvent was given it.
struct TimerEvent {
    UINT id = 0;
    UINT delay = 0;
    UINT resolution = 0;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
    bool ownThread = false; // false: it calls back only when fired
};

// Any thread: the events set and not yet killed, by id.
std::vector<TimerEvent> LiveTimerEvents();

// Any thread: calls the callback of the live event `id` once, on the calling
// thread, as its thread would: callback(id, 0, user, 0, 0). The callback may
// kill its own event or set others. False when no such event is live.
bool FireTimerEvent(UINT id);

// Any thread: the periods begun and not yet ended, one entry per begin,
// smallest first.
std::vector<UINT> OpenTimerPeriods();

// Any thread: timer threads started and not yet ended. A killed event's thread
// ends by its next deadline.
std::size_t RunningTimerThreads();

} // namespace velcadi::midi::internal
