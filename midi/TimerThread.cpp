#include "midi/TimerThread.h"

#include "midi/RealtimePriority.h"

#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

namespace velcadi::midi {

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t NsPerSecond = 1'000'000'000;

// The kernel may delay a sleeper's wake-up by its timer slack (50 µs by
// default) to batch wake-ups; a timer thread asks for the least.
constexpr unsigned long TimerSlackNs = 1;

// Short enough for the kernel's 16-byte limit, NUL included.
constexpr const char* ThreadName = "velcadi-timer";

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / NsPerSecond);
    t.tv_nsec = static_cast<long>(ns % NsPerSecond);
    return t;
}

// Sleeps until the monotonic clock reaches `deadlineNs`; returns at once when
// it already has.
void SleepUntil(std::int64_t deadlineNs) {
    const timespec deadline = ToTimespec(deadlineNs);
    // A signal handler run by this thread ends the sleep early with EINTR:
    // the deadline is absolute, so sleeping again loses nothing.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The timer thread that the calling code runs on, if any: Stop uses it to
// tell a call from inside the callback from a call on another thread.
thread_local const TimerThread* CurrentTimerThread = nullptr;

} // namespace

TimerThread::TimerThread(UINT id, UINT periodMs, LPTIMECALLBACK callback, DWORD_PTR user)
    : id_(id), periodMs_(periodMs), callback_(callback), user_(user), startNs_(MonotonicNs()) {
    ++running_;
    thread_ = std::thread(&TimerThread::Run, this);
}

TimerThread::~TimerThread() {
    Stop();
    thread_.join();
}

void TimerThread::Stop() {
    std::unique_lock lock(lock_);
    stopped_ = true;
    if (CurrentTimerThread == this)
        return; // inside our own callback: the loop ends when it returns
    callReturned_.wait(lock, [this] { return !inCall_; });
}

// Runs on the timer thread.
void TimerThread::Run() {
    CurrentTimerThread = this;
    // Best effort: without these the timer only wakes a little later and
    // reads worse in a thread list.
    (void)prctl(PR_SET_TIMERSLACK, TimerSlackNs);
    (void)pthread_setname_np(pthread_self(), ThreadName);
    NoteTimerPriority(RequestRealtimePriority());

    const std::int64_t periodNs = static_cast<std::int64_t>(periodMs_) * NsPerMs;
    // Deadlines are counted from the start, never from the latest wake-up, so
    // lateness does not pile up and missed periods are made up.
    std::int64_t deadline = startNs_ + periodNs;
    for (;;) {
        SleepUntil(deadline);
        {
            std::lock_guard lock(lock_);
            if (stopped_)
                break;
            inCall_ = true;
        }
        callback_(id_, 0, user_, 0, 0);
        {
            std::lock_guard lock(lock_);
            inCall_ = false;
        }
        callReturned_.notify_all();
        deadline += periodNs;
    }
    --running_;
    finished_.store(true, std::memory_order_release);
}

} // namespace velcadi::midi
