#include "midi/detail/HeaderDoneSignal.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velcadi::midi {

namespace {

struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> waiters{0}; // changed under the mutex
};

Signal& TheSignal() {
    static Signal signal;
    return signal;
}

} // namespace

void SignalHeaderDone() {
    Signal& signal = TheSignal();
    // Most headers come back with nobody waiting (an input's buffers, every
    // one of them): then neither the lock nor the wake-up is needed. The
    // flags changed before this read, both sequentially consistent: a waiter
    // that counted itself after it finds them changed in its first check;
    // one that counted itself before it is seen here and woken below.
    if (signal.waiters.load() == 0)
        return;
    {
        // Taken after the flags changed: a waiter that saw them unchanged under
        // the lock is asleep in wait_until by now, and is woken below.
        const std::lock_guard lock(signal.mutex);
    }
    signal.changed.notify_all();
}

bool WaitHeaderDone(const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline) {
    Signal& signal = TheSignal();
    std::unique_lock lock(signal.mutex);
    ++signal.waiters; // before the first check of `done`
    const bool isDone = signal.changed.wait_until(lock, deadline, done);
    --signal.waiters;
    return isDone;
}

} // namespace velcadi::midi
