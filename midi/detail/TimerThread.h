#pragma once

// The thread behind one periodic timer event. It sleeps to absolute deadlines
// of the monotonic clock, one period apart from the start, so a period missed
// while the thread was held up (a slow callback, a busy machine) is not lost:
// its call comes late, followed at once by the calls of the periods after it,
// until the thread is back on its schedule.

#include "midi/mmsystem.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace velcadi::midi {

class TimerThread {
public:
    // Starts the thread; the first call comes `periodMs` from now, then one
    // every `periodMs`, each as callback(id, 0, user, 0, 0).
    TimerThread(UINT id, UINT periodMs, LPTIMECALLBACK callback, DWORD_PTR user);
    // Stops the thread and joins it: blocks until the thread's next deadline at
    // worst. Never destroy it on its own thread.
    ~TimerThread();

    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Called on any thread. No call starts once Stop has begun. From another
    // thread, returns once a call in progress has returned; from inside the
    // callback of this thread, returns at once (it cannot wait for itself).
    // The thread itself ends at its next deadline.
    void Stop();

    // True once the thread has left its loop: joining it no longer blocks.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // Threads started and not yet ended, across all events.
    static std::size_t Running() { return running_.load(); }

private:
    void Run();

    const UINT id_;
    const UINT periodMs_;
    const LPTIMECALLBACK callback_;
    const DWORD_PTR user_;
    // The monotonic clock when the event was set, in ns: the deadlines count
    // from here, so a thread that starts late owes the periods it missed.
    const std::int64_t startNs_;

    std::mutex lock_; // guards stopped_ and inCall_
    std::condition_variable callReturned_;
    bool stopped_ = false;
    bool inCall_ = false;
    std::atomic<bool> finished_{false};

    static inline std::atomic<std::size_t> running_{0};

    std::thread thread_; // last: starts once every member above is ready
};

} // namespace velcadi::midi
