/*
 * Reads the monotonic clock as one signed 64-bit nanosecond count.
 */
#include "midi/DeadlineSleeper.h"

#include <time.h>

namespace velcadi::midi {

namespace {
constexpr std::int64_t NsPerSecond = 1'000'000'000;
} // namespace

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 5 ns give 2'000'000'005.
    return static_cast<std::int64_t>(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

} // namespace velcadi::midi
