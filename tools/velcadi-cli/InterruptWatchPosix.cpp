#include "tools/velcadi-cli/InterruptWatch.h"

#include <pthread.h>
#include <signal.h>
#include <thread>

namespace {

constexpr int WakeSignal = SIGUSR1; // sent by the destructor to the watch's thread alone

bool Ignored(int Signal) {
    struct sigaction Current {};
    return ::sigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler == SIG_IGN;
}

} // namespace

struct TInterruptWatch::TPlatform {
    sigset_t Watched{};  // the signals handled, and the watch's own wake-up
    sigset_t Previous{}; // the main thread's mask before the watch
    std::atomic<bool> Stopping{false};
    std::thread Thread;

    // The watch's thread.
    void Run(TInterruptWatch& Watch) {
        for (;;) {
            int Signal = 0;
            if (sigwait(&Watched, &Signal) != 0)
                continue;
            if (Signal == WakeSignal) {
                if (Stopping)
                    return;
                continue;
            }
            Watch.Deliver(Signal);
        }
    }
};

TInterruptWatch::TInterruptWatch() : FPlatform(std::make_unique<TPlatform>()) {
    TPlatform& P = *FPlatform;
    sigemptyset(&P.Watched);
    for (int Signal : {SIGINT, SIGTERM})
        if (!Ignored(Signal))
            sigaddset(&P.Watched, Signal);
    sigaddset(&P.Watched, WakeSignal);
    // Blocked here too while the thread starts, so a wake-up can never find
    // the thread without it blocked.
    pthread_sigmask(SIG_BLOCK, &P.Watched, &P.Previous);
    P.Thread = std::thread([this] { FPlatform->Run(*this); });
    sigset_t Wake;
    sigemptyset(&Wake);
    sigaddset(&Wake, WakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &Wake, nullptr);
}

TInterruptWatch::~TInterruptWatch() {
    TPlatform& P = *FPlatform;
    P.Stopping = true;
    pthread_kill(P.Thread.native_handle(), WakeSignal);
    P.Thread.join();
    pthread_sigmask(SIG_SETMASK, &P.Previous, nullptr);
    FPlatform.reset();
}
