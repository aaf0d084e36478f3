#pragma once

// Ctrl-C and SIGTERM for a program whose waits sleep on condition variables.
//
// A signal handler may not lock or notify, so the signals are blocked in every
// thread instead and taken by one thread of the watch's own with sigwait: it
// records the first and calls whoever is waiting, as ordinary code. A second
// signal ends the process at once, for a user who does not want to wait for
// the clean stop. A signal that was ignored when the program started (a
// background job of a script) stays ignored.

#include <atomic>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <thread>

class TInterruptWatch {
public:
    // Construct on the main thread before any other thread starts, so that
    // every thread inherits the blocked signals.
    TInterruptWatch();
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    // Any thread: the first signal that came, 0 while none has.
    int Signal() const { return FSignal; }

    // While it lives, its handler is called on the watch's thread when a
    // signal comes, or at once by Subscribe if one came already. The handler
    // must not end a subscription. One subscription at a time.
    class TSubscription {
    public:
        ~TSubscription();
        TSubscription(const TSubscription&) = delete;
        TSubscription& operator=(const TSubscription&) = delete;

    private:
        friend class TInterruptWatch;
        explicit TSubscription(TInterruptWatch& Watch) : FWatch(Watch) {}
        TInterruptWatch& FWatch;
    };
    [[nodiscard]] TSubscription Subscribe(std::function<void()> Handler);

private:
    void Run();

    sigset_t FWatched{};  // the signals handled, and the watch's own wake-up
    sigset_t FPrevious{}; // the main thread's mask before the watch
    std::atomic<int> FSignal{0};
    std::mutex FLock; // FHandler, and a handler call against its subscription's end
    std::function<void()> FHandler;
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};
