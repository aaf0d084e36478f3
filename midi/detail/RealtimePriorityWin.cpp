#include "midi/detail/RealtimePriority.h"

#include <windows.h>

namespace velcadi::midi {

namespace {

// What a thread at THREAD_PRIORITY_TIME_CRITICAL runs at in a process of
// normal priority: the highest of the variable levels, below the real-time
// class that only an administrator's process may have.
constexpr int TimeCriticalLevel = 15;

} // namespace

int RequestRealtimePriority() {
    // The system's own multimedia timer runs its callbacks at this priority;
    // any user may ask for it.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        return 0;
    return TimeCriticalLevel;
}

} // namespace velcadi::midi
