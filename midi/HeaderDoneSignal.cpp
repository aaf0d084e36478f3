#include "midi/HeaderDoneSignal.h"

#include <condition_variable>
#include <mutex>

namespace velcadi::midi {

namespace {

struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
};

Signal& TheSignal() {
    static Signal signal;
    return signal;
}

} // namespace

void SignalHeaderDone() {
    Signal& signal = TheSignal();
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
    return signal.changed.wait_until(lock, deadline, done);
}

} // namespace velcadi::midi
