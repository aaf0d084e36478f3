/*
 * Records the first signal atomically, then calls the subscribed handler while holding lock_.
 */
#include "tools/velcadi-cli/InterruptWatch.h"

#include "tools/velcadi-cli/ExitCodes.h"

#include <cstdlib>

void TInterruptWatch::Deliver(int signal) {
    int none = 0;
    if (!signal_.compare_exchange_strong(none, signal))
        std::_Exit(InterruptedExitCode(signal)); // asked twice: no clean stop
    std::lock_guard lock(lock_);
    if (handler_)
        handler_();
}

TInterruptWatch::TSubscription TInterruptWatch::Subscribe(std::function<void()> handler) {
    std::lock_guard lock(lock_);
    handler_ = std::move(handler);
    if (signal_ != 0)
        handler_();
    return TSubscription(*this);
}

// Taking lock_ waits out a running handler call, so what the handler captured may go once this
// returns.
TInterruptWatch::TSubscription::~TSubscription() {
    std::lock_guard lock(watch_.lock_);
    watch_.handler_ = nullptr;
}
