#pragma once

// Ctrl-C and SIGTERM (on Windows: Ctrl-C, Ctrl-Break and closing the console)
// for a program whose waits sleep on condition variables.
//
// The platform's part hands each of them to ordinary code on a thread that is
// not the waiting one: on POSIX systems the signals are blocked in every
// thread and taken with sigwait by a thread of the watch's own, as a signal
// handler may not lock or notify (InterruptWatchPosix.cpp); on Windows the
// system runs the console's control handler on a new thread
// (InterruptWatchWin.cpp). The watch records the first and calls whoever is
// waiting. A second ends the process at once, for a user who does not want
// to wait for the clean stop. On POSIX systems a signal that was ignored when
// the program started (a background job of a script) stays ignored.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TInterruptWatch {
public:
    // Construct on the main thread before any other thread starts, so that
    // every thread inherits the blocked signals.
    TInterruptWatch();
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch&) = delete;
    TInterruptWatch& operator=(const TInterruptWatch&) = delete;

    // Any thread: the first signal that came, 0 while none has. On Windows,
    // Ctrl-C counts as SIGINT and the others as SIGTERM.
    int Signal() const { return signal_; }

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
        explicit TSubscription(TInterruptWatch& watch) : watch_(watch) {}
        TInterruptWatch& watch_;
    };
    [[nodiscard]] TSubscription Subscribe(std::function<void()> handler);

private:
    struct TPlatform; // the platform's part: its thread or its handler
    friend struct TPlatform;

    // The platform's thread, once per signal: records the first and calls
    // the handler; ends the process on the second.
    void Deliver(int signal);

    std::atomic<int> signal_{0};
    std::mutex lock_; // handler_, and a handler call against its subscription's end
    std::function<void()> handler_;
    std::unique_ptr<TPlatform> platform_; // stopped by the destructor before the rest goes
};
