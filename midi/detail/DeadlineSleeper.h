#pragma once

// How a timer thread sleeps to absolute deadlines of the monotonic clock. The
// platform's own sleep lives in DeadlineSleeperPosix.cpp or
// DeadlineSleeperWin.cpp; the build picks one.

#include "midi/detail/MonotonicClock.h"

#include <cstdint>
#include <memory>

namespace velcadi::midi {

// Made, used and destroyed on the thread that sleeps.
class DeadlineSleeper {
public:
    // Names the calling thread (at most 15 characters) and asks the system for
    // its finest wake-ups on it. Best effort: without them the thread only
    // wakes a little later and reads worse in a thread list.
    explicit DeadlineSleeper(const char* threadName);
    ~DeadlineSleeper();
    DeadlineSleeper(const DeadlineSleeper&) = delete;
    DeadlineSleeper& operator=(const DeadlineSleeper&) = delete;

    // Returns once MonotonicNs() (the clock timeGetTime reads) has reached `deadlineNs`; at once
    // when it already has. Never returns early, whatever wakes the thread.
    void SleepUntil(std::int64_t deadlineNs);

private:
    struct Timer; // the platform's timer object, where it needs one
    std::unique_ptr<Timer> timer_;
};

} // namespace velcadi::midi
