#include "tools/velcadi-cli/InterruptWatch.h"

#include <pthread.h>
#include <signal.h>
#include <thread>

namespace {

constexpr int WakeSignal = SIGUSR1; // sent by the destructor to the watch's thread alone

bool Ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

struct TInterruptWatch::TPlatform {
    sigset_t watched{};  // the signals handled, and the watch's own wake-up
    sigset_t previous{}; // the main thread's mask before the watch
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The watch's thread.
    void Run(TInterruptWatch& watch) {
        for (;;) {
            int signal = 0;
            if (sigwait(&watched, &signal) != 0)
                continue;
            if (signal == WakeSignal) {
                if (stopping)
                    return;
                continue;
            }
            watch.Deliver(signal);
        }
    }
};

TInterruptWatch::TInterruptWatch() : platform_(std::make_unique<TPlatform>()) {
    TPlatform& p = *platform_;
    sigemptyset(&p.watched);
    for (int signal : {SIGINT, SIGTERM})
        if (!Ignored(signal))
            sigaddset(&p.watched, signal);
    sigaddset(&p.watched, WakeSignal);
    // Blocked here too while the thread starts, so a wake-up can never find
    // the thread without it blocked.
    pthread_sigmask(SIG_BLOCK, &p.watched, &p.previous);
    p.thread = std::thread([this] { platform_->Run(*this); });
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
}

TInterruptWatch::~TInterruptWatch() {
    TPlatform& p = *platform_;
    p.stopping = true;
    pthread_kill(p.thread.native_handle(), WakeSignal);
    p.thread.join();
    pthread_sigmask(SIG_SETMASK, &p.previous, nullptr);
    platform_.reset();
}
