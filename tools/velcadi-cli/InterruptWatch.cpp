#include "tools/velcadi-cli/InterruptWatch.h"

#include "tools/velcadi-cli/ExitCodes.h"

#include <unistd.h>

namespace {

constexpr int WakeSignal = SIGUSR1; // sent by the destructor to the watch's thread alone

bool Ignored(int Signal) {
    struct sigaction Current {};
    return ::sigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler == SIG_IGN;
}

} // namespace

TInterruptWatch::TInterruptWatch() {
    sigemptyset(&FWatched);
    for (int Signal : {SIGINT, SIGTERM})
        if (!Ignored(Signal))
            sigaddset(&FWatched, Signal);
    sigaddset(&FWatched, WakeSignal);
    // Blocked here too while the thread starts, so a wake-up can never find
    // the thread without it blocked.
    pthread_sigmask(SIG_BLOCK, &FWatched, &FPrevious);
    FThread = std::thread([this] { Run(); });
    sigset_t Wake;
    sigemptyset(&Wake);
    sigaddset(&Wake, WakeSignal);
    pthread_sigmask(SIG_UNBLOCK, &Wake, nullptr);
}

TInterruptWatch::~TInterruptWatch() {
    FStopping = true;
    pthread_kill(FThread.native_handle(), WakeSignal);
    FThread.join();
    pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

// The watch's thread.
void TInterruptWatch::Run() {
    for (;;) {
        int Signal = 0;
        if (sigwait(&FWatched, &Signal) != 0)
            continue;
        if (Signal == WakeSignal) {
            if (FStopping)
                return;
            continue;
        }
        int None = 0;
        if (!FSignal.compare_exchange_strong(None, Signal))
            ::_exit(InterruptedExitCode(Signal)); // asked twice: no clean stop
        std::lock_guard Lock(FLock);
        if (FHandler)
            FHandler();
    }
}

TInterruptWatch::TSubscription TInterruptWatch::Subscribe(std::function<void()> Handler) {
    std::lock_guard Lock(FLock);
    FHandler = std::move(Handler);
    if (FSignal != 0)
        FHandler();
    return TSubscription(*this);
}

TInterruptWatch::TSubscription::~TSubscription() {
    std::lock_guard Lock(FWatch.FLock);
    FWatch.FHandler = nullptr;
}
