#include "tools/velcadi-cli/InterruptWatch.h"

#include <windows.h>

#include <csignal>

struct TInterruptWatch::TPlatform {
    // The watch that the handler speaks to, null once it has gone. The system
    // runs the handler on a thread of its own, which may still be in it while
    // the watch ends: the lock keeps the watch alive for that call.
    static inline std::mutex Lock;
    static inline TInterruptWatch* Current = nullptr;
    bool Installed = false;

    // A thread that the system starts for each console event.
    static BOOL WINAPI OnControl(DWORD Event) {
        int Signal = 0;
        switch (Event) {
        case CTRL_C_EVENT:
            Signal = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            Signal = SIGTERM;
            break;
        default:
            return FALSE; // logoff and shutdown: the next handler's, or the default
        }
        std::lock_guard Guard(Lock);
        if (Current == nullptr)
            return FALSE;
        Current->Deliver(Signal);
        return TRUE;
    }
};

TInterruptWatch::TInterruptWatch() : FPlatform(std::make_unique<TPlatform>()) {
    {
        std::lock_guard Guard(TPlatform::Lock);
        TPlatform::Current = this;
    }
    // Without the handler Ctrl-C ends the program at once, as it did before.
    FPlatform->Installed = SetConsoleCtrlHandler(&TPlatform::OnControl, TRUE) != 0;
}

TInterruptWatch::~TInterruptWatch() {
    if (FPlatform->Installed)
        (void)SetConsoleCtrlHandler(&TPlatform::OnControl, FALSE);
    {
        std::lock_guard Guard(TPlatform::Lock);
        TPlatform::Current = nullptr;
    }
    FPlatform.reset();
}
