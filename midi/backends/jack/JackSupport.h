#pragma once

// What every part of the JACK backend shares: bounds of its waits, the
// silencing of libjack's messages during probes, the semaphore a real-time
// thread may post, and ring buffers.

#include "midi/backends/jack/JackHandles.h"
#include "midi/detail/MonotonicClock.h"

#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace velcadi::midi::jack {

using namespace std::chrono_literals;

// A closing port waits this long at most for the process callback to let go.
constexpr auto DetachBound = 2s;
constexpr auto PollPause = 1ms;

// Installed as libjack's error and info functions.
void PrintJackError(const char* message);
void DropJackInfo(const char*);

// Nesting depth of probes, during which libjack's messages are dropped: a
// machine where no server runs is normal, not an error to print.
class QuietJack {
public:
    QuietJack();
    QuietJack(const QuietJack&) = delete;
    QuietJack& operator=(const QuietJack&) = delete;
    ~QuietJack();
};

// A POSIX semaphore: the one wake-up a real-time thread may give.
class Semaphore {
public:
    Semaphore() {
        if (sem_init(&sem_, 0, 0) != 0) {
            valid_ = false; // waiters then fall back to polling on their period
        }
    }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore() {
        if (valid_) {
            sem_destroy(&sem_);
        }
    }

    // Safe on the real-time thread.
    void Post() {
        if (valid_) {
            sem_post(&sem_);
        }
    }

    void WaitFor(std::chrono::milliseconds bound) {
        const timespec deadline =
            ToTimespec(MonotonicNs() + std::chrono::nanoseconds(bound).count());
        if (!valid_) {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            return;
        }
        while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }

private:
    sem_t sem_{};
    bool valid_ = true;
};

Ring MakeRing(std::size_t bytes);

} // namespace velcadi::midi::jack
