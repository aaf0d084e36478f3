#include "tools/velcadi-cli/InterruptWatch.h"

#include <windows.h>

#include <csignal>

struct TInterruptWatch::TPlatform {
    // The watch that the handler speaks to, null once it has gone. The system
    // runs the handler on a thread of its own, which may still be in it while
    // the watch ends: the lock keeps the watch alive for that call.
    static inline std::mutex lock_;
    static inline TInterruptWatch* current_ = nullptr;
    bool installed = false;

    // A thread that the system starts for each console event.
    static BOOL WINAPI OnControl(DWORD event) {
        int signal = 0;
        switch (event) {
        case CTRL_C_EVENT:
            signal = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            signal = SIGTERM;
            break;
        default:
            return FALSE; // logoff and shutdown: the next handler's, or the default
        }
        std::lock_guard guard(lock_);
        if (current_ == nullptr)
            return FALSE;
        current_->Deliver(signal);
        return TRUE;
    }
};

TInterruptWatch::TInterruptWatch() : platform_(std::make_unique<TPlatform>()) {
    {
        std::lock_guard guard(TPlatform::lock_);
        TPlatform::current_ = this;
    }
    // Without the handler Ctrl-C ends the program at once, as it did before.
    platform_->installed = SetConsoleCtrlHandler(&TPlatform::OnControl, TRUE) != 0;
}

TInterruptWatch::~TInterruptWatch() {
    if (platform_->installed)
        (void)SetConsoleCtrlHandler(&TPlatform::OnControl, FALSE);
    {
        std::lock_guard guard(TPlatform::lock_);
        TPlatform::current_ = nullptr;
    }
    platform_.reset();
}
