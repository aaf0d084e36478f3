#pragma once

// The machine's monotonic clock, CLOCK_MONOTONIC (std::chrono::steady_clock
// reads it too), in the forms that the C calls of timers, semaphores and
// benchmarks take: nanoseconds since its start, and timespec.

#include <time.h>

#include <chrono>
#include <cstdint>

namespace velcadi::midi {

constexpr std::int64_t NsPerSecond = 1'000'000'000;

// Any thread.
inline std::int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A time on the monotonic clock, for clock_nanosleep and sem_clockwait.
constexpr timespec ToTimespec(std::int64_t ns) {
    return {static_cast<time_t>(ns / NsPerSecond), static_cast<long>(ns % NsPerSecond)};
}

inline timespec ToTimespec(std::chrono::steady_clock::time_point when) {
    return ToTimespec(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

} // namespace velcadi::midi
