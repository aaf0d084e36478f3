#pragma once

// Test seams of the timer services: a hand-set clock behind timeGetTime and a
// manual timer whose events a test fires by hand on its own thread, so that
// tick schedules are tested exactly and without sleeping.
//
// Use from one test thread at a time; a guard must outlive every component
// that uses the services while it is alive.

#include "midi/mmsystem.h"
#include "midi/services/TimerInternal.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velcadi::mmtest {

// While alive, timeGetTime answers the value set here instead of the monotonic
// clock; its destructor gives the real clock back.
class ManualClock {
public:
    explicit ManualClock(DWORD start = 0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Set(DWORD now);
    // Moves the clock on by `ms`, wrapping at 2^32 like the real one.
    void Advance(DWORD ms);
    DWORD Now() const;
};

// While alive, timeSetEvent starts no thread: it records the event, which
// calls back only when a test fires it. timeKillEvent ends recorded and real
// events alike. Every timer service call is written to a log (TimerCalls).
// Its destructor drops the recorded events still alive and clears the log.
class ManualTimers {
public:
    ManualTimers();
    ~ManualTimers();
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;
};

// An event as timeSetEvent was given it.
using TimerEvent = midi::internal::TimerEvent;

// Calls the callback of the live event `id` once, on the calling thread, as
// its thread would: callback(id, 0, user, 0, 0). The callback may kill its
// own event or start others. False when no such event is live.
bool FireTimer(UINT id);

// The events started and not yet killed, real ones included, by id.
std::vector<TimerEvent> LiveTimerEvents();

// The timer service calls made while ManualTimers was alive, in order, one
// string each: "timeBeginPeriod(5)", "timeEndPeriod(5)", "timeSetEvent(5, 5)"
// (delay, resolution), "timeKillEvent(3)", "timeGetTime".
std::vector<std::string> TimerCalls();
void ClearTimerCalls();

// The periods begun with timeBeginPeriod and not yet ended, one entry per
// begin, smallest first.
std::vector<UINT> OpenTimerPeriods();

// Timer threads started and not yet ended. A killed event's thread ends by
// its next deadline.
std::size_t RunningTimerThreads();

} // namespace velcadi::mmtest
