#include "tools/velcadi-cli/InterruptWatch.h"

#include "tools/velcadi-cli/ExitCodes.h"

#include <cstdlib>

void TInterruptWatch::Deliver(int Signal) {
    int None = 0;
    if (!FSignal.compare_exchange_strong(None, Signal))
        std::_Exit(InterruptedExitCode(Signal)); // asked twice: no clean stop
    std::lock_guard Lock(FLock);
    if (FHandler)
        FHandler();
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
