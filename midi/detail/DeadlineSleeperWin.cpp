#include "midi/detail/DeadlineSleeper.h"

#include <windows.h>

#include <timeapi.h>

#include <string>

namespace velcadi::midi {

namespace {

// A waitable timer counts in units of 100 ns; a negative due time is relative.
constexpr std::int64_t NsPerTimerUnit = 100;

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older headers lack.
constexpr DWORD HighResolutionTimer = 0x00000002;

// The system timer's finest period in ms, asked for while a timer without
// high resolution sleeps: the default period is 15.6 ms.
constexpr UINT FinestPeriodMs = 1;

struct HandleCloser {
    void operator()(HANDLE handle) const { (void)CloseHandle(handle); }
};
using TimerHandle = std::unique_ptr<void, HandleCloser>;

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (const char* c = text; *c != '\0'; ++c)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c))); // ASCII names
    return wide;
}

// SetThreadDescription, looked up: older systems and older headers lack it.
void NameThisThread(const char* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set != nullptr)
        (void)set(GetCurrentThread(), Widen(name).c_str());
}

} // namespace

struct DeadlineSleeper::Timer {
    TimerHandle handle;
    bool finePeriod = false; // timeBeginPeriod was granted and must be ended
};

DeadlineSleeper::DeadlineSleeper(const char* threadName) : timer_(std::make_unique<Timer>()) {
    NameThisThread(threadName);
    // A high-resolution timer wakes within the system's finest tick; older
    // systems refuse the flag and get a plain timer over a finer system period.
    timer_->handle.reset(
        CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer, TIMER_ALL_ACCESS));
    if (!timer_->handle) {
        timer_->handle.reset(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
        timer_->finePeriod = timeBeginPeriod(FinestPeriodMs) == TIMERR_NOERROR;
    }
}

DeadlineSleeper::~DeadlineSleeper() {
    if (timer_->finePeriod)
        (void)timeEndPeriod(FinestPeriodMs);
}

void DeadlineSleeper::SleepUntil(std::int64_t deadlineNs) {
    // The timer's absolute times follow the wall clock, which may be set: the
    // wait is relative, and repeated until the monotonic clock is there.
    for (std::int64_t left = deadlineNs - MonotonicNs(); left > 0;
         left = deadlineNs - MonotonicNs()) {
        LARGE_INTEGER due{};
        due.QuadPart = -((left + NsPerTimerUnit - 1) / NsPerTimerUnit);
        if (timer_->handle &&
            SetWaitableTimer(timer_->handle.get(), &due, 0, nullptr, nullptr, FALSE))
            (void)WaitForSingleObject(timer_->handle.get(), INFINITE);
        else
            Sleep(static_cast<DWORD>(left / 1'000'000) + 1); // no timer: the coarse sleep
    }
}

} // namespace velcadi::midi
