#include "midi/detail/DeadlineSleeper.h"

#include <cerrno>
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

namespace velcadi::midi {

namespace {

// The kernel may delay a sleeper's wake-up by its timer slack (50 µs by
// default) to batch wake-ups; a timer thread asks for the least.
constexpr unsigned long TimerSlackNs = 1;

} // namespace

struct DeadlineSleeper::Timer {};

DeadlineSleeper::DeadlineSleeper(const char* threadName) {
    (void)prctl(PR_SET_TIMERSLACK, TimerSlackNs);
    (void)pthread_setname_np(pthread_self(), threadName);
}

DeadlineSleeper::~DeadlineSleeper() = default;

void DeadlineSleeper::SleepUntil(std::int64_t deadlineNs) {
    const timespec deadline = ToTimespec(deadlineNs);
    // A signal handler run by this thread ends the sleep early with EINTR:
    // the deadline is absolute, so sleeping again loses nothing.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace velcadi::midi
