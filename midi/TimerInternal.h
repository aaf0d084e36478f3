#pragma once

// What the timer services show their tests and benchmarks, beyond the public
// calls: their own state, and a way to call an event back without its thread.

#include "midi/mmsystem.h"

#include <cstddef>
#include <vector>

namespace velcadi::midi::internal {

// An event as timeSetEvent was given it.
struct TimerEvent {
    UINT Id = 0;
    UINT Delay = 0;
    UINT Resolution = 0;
    LPTIMECALLBACK Callback = nullptr;
    DWORD_PTR User = 0;
    UINT Flags = 0;
    bool OwnThread = false; // false: it calls back only when fired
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
