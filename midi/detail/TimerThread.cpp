#include "midi/detail/TimerThread.h"

#include "midi/detail/DeadlineSleeper.h"
#include "midi/detail/RealtimePriority.h"

#include <cstdint>

namespace velcadi::midi {

namespace {

constexpr std::int64_t NsPerMs = 1'000'000;

// Short enough for the kernel's 16-byte limit, NUL included.
constexpr const char* ThreadName = "velcadi-timer";

// The timer thread that the calling code runs on, if any: Stop uses it to
// tell a call from inside the callback from a call on another thread.
thread_local const TimerThread* currentTimerThread = nullptr;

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
    if (currentTimerThread == this)
        return; // inside our own callback: the loop ends when it returns
    callReturned_.wait(lock, [this] { return !inCall_; });
}

// Runs on the timer thread.
void TimerThread::Run() {
    currentTimerThread = this;
    DeadlineSleeper sleeper(ThreadName);
    NoteTimerPriority(RequestRealtimePriority());

    const std::int64_t periodNs = static_cast<std::int64_t>(periodMs_) * NsPerMs;
    // Deadlines are counted from the start, never from the latest wake-up, so
    // lateness does not pile up and missed periods are made up.
    std::int64_t deadline = startNs_ + periodNs;
    for (;;) {
        sleeper.SleepUntil(deadline);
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
