// Timing of the real timer thread at a 5 ms period, idle and with two busy
// loops running beside it (as many as this machine's cores, here two).
//
// Callbacks: a periodic event's callbacks against their deadlines, the start
// plus whole periods. Ticks: the tempo timer at tempos 83, 250 and 500, each
// tick against the time its schedule gives it (the callback that the same
// component, fired by hand, delivers it at, times the period). Lateness is the
// time after the deadline; a tick is lost when the schedule has it due within
// the run and it never came (the catch-up limit skips callbacks that fall too
// far behind); the schedule then goes on later by the lost time, so every
// later tick's lateness carries it. CPU: the process's time over the run, from the kernel's
// accounting (with busy loops it is theirs).
//
// Usage: tick_jitter_bench [seconds per row, default 10]

#include "bench/BenchSupport.h"
#include "midi/testing/TimerSeams.h"
#include "timing/TempoTimer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace velcadi::bench;

namespace {

constexpr unsigned short Tempos[] = {83, 250, 500};
constexpr int DefaultSeconds = 10;
constexpr UINT PeriodMs = 5;
constexpr std::int64_t PeriodNs = PeriodMs * 1'000'000;
constexpr int BusyLoops = 2;

// The callback, counted from 1, at which each tick is due when every
// callback comes on time: the component fired by hand on a clock that stands.
std::vector<std::int64_t> ScheduledCallbacks(unsigned short tempo, std::size_t ticks) {
    velcadi::mmtest::ManualClock clock;
    velcadi::mmtest::ManualTimers timers;
    TTempoTimer timer(nullptr);
    timer.SetTempo(tempo);
    std::vector<std::int64_t> due;
    std::int64_t callback = 0;
    timer.OnTimer = [&](TObject*, char) { due.push_back(callback); };
    timer.SetEnabled(true);
    const UINT id = velcadi::mmtest::LiveTimerEvents().front().id;
    while (due.size() < ticks) {
        ++callback;
        velcadi::mmtest::FireTimer(id);
    }
    return due;
}

// Two threads that never sleep, until the scope ends.
class BusyLoopsBeside {
public:
    explicit BusyLoopsBeside(bool on) {
        for (int i = 0; on && i < BusyLoops; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoopsBeside() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Row {
    std::size_t Count = 0;
    std::size_t Expected = 0;
    std::vector<double> LatenessMs;
    double CpuPercent = 0;
};

void Print(const Table& table, const char* load, const std::string& what, Row row, bool busy) {
    std::sort(row.LatenessMs.begin(), row.LatenessMs.end());
    const std::size_t lost = row.Expected > row.Count ? row.Expected - row.Count : 0;
    table.Row({load, what, Fmt("%zu", row.Count), Fmt("%zu", row.Expected), Fmt("%zu", lost),
               Fmt("%.3f", Percentile(row.LatenessMs, 0.50)),
               Fmt("%.3f", Percentile(row.LatenessMs, 0.99)),
               Fmt("%.3f", row.LatenessMs.empty() ? 0.0 : row.LatenessMs.back()),
               busy ? "-" : Fmt("%.2f", row.CpuPercent)});
}

struct Recorder {
    std::vector<std::int64_t> times;
    std::size_t capacity = 0;
    void Note() {
        if (times.size() < capacity)
            times.push_back(MonotonicNs());
    }
};

void CallbackThunk(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<Recorder*>(user)->Note();
}

Row Callbacks(int seconds) {
    Recorder recorder;
    recorder.capacity = static_cast<std::size_t>(seconds) * 1000 / PeriodMs + 1000;
    recorder.times.reserve(recorder.capacity);
    const CpuMeter meter;
    (void)timeBeginPeriod(PeriodMs);
    const std::int64_t start = MonotonicNs();
    const UINT id = timeSetEvent(PeriodMs, PeriodMs, &CallbackThunk,
                                 reinterpret_cast<DWORD_PTR>(&recorder), TIME_PERIODIC);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t end = MonotonicNs();
    (void)timeKillEvent(id); // returns once a running callback has returned
    (void)timeEndPeriod(PeriodMs);
    Row row;
    row.CpuPercent = meter.Percent();
    row.Count = recorder.times.size();
    row.Expected = static_cast<std::size_t>((end - start) / PeriodNs);
    for (std::size_t k = 0; k < recorder.times.size(); ++k)
        row.LatenessMs.push_back(
            static_cast<double>(recorder.times[k] -
                                (start + static_cast<std::int64_t>(k + 1) * PeriodNs)) /
            NsPerMs);
    return row;
}

Row Ticks(unsigned short tempo, int seconds) {
    TTempoTimer timer(nullptr);
    timer.SetTempo(tempo);
    Recorder recorder;
    recorder.capacity = static_cast<std::size_t>(seconds) * 1000 / PeriodMs + 1000;
    recorder.times.reserve(recorder.capacity);
    timer.OnTimer = [&](TObject*, char) { recorder.Note(); };

    const CpuMeter meter;
    const std::int64_t start = MonotonicNs();
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::int64_t end = MonotonicNs();
    timer.SetEnabled(false); // returns once the last tick's handler has returned

    Row row;
    row.CpuPercent = meter.Percent();
    row.Count = recorder.times.size();
    // Ticks due in the last two periods may still be on their way: not counted as due.
    const std::int64_t callbacks = (end - start) / PeriodNs - 2;
    const std::vector<std::int64_t> due = ScheduledCallbacks(tempo, recorder.capacity);
    row.Expected =
        static_cast<std::size_t>(std::upper_bound(due.begin(), due.end(), callbacks) - due.begin());
    for (std::size_t i = 0; i < recorder.times.size(); ++i)
        row.LatenessMs.push_back(
            static_cast<double>(recorder.times[i] - (start + due[i] * PeriodNs)) / NsPerMs);
    return row;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultSeconds;
    std::printf("The timer thread at a %u ms period, %d s a row. Lateness: time after the "
                "deadline (callbacks: start + k periods; ticks: the callback the tempo "
                "schedule gives them). Lost: due within the run and never delivered; after a "
                "lost tick the schedule goes on later, so later ticks carry the lost time in "
                "their lateness. Busy: "
                "%d threads spinning beside it.\n\n",
                PeriodMs, seconds, BusyLoops);
    const Table table({"load", "what", "count:", "expected:", "lost:", "p50 late ms:",
                       "p99 late ms:", "max late ms:", "CPU % of a core:"});
    for (const bool busy : {false, true}) {
        const char* load = busy ? "2 busy loops" : "idle";
        const BusyLoopsBeside loops(busy);
        Print(table, load, "callbacks", Callbacks(seconds), busy);
        for (const unsigned short tempo : Tempos)
            Print(table, load, Fmt("ticks, tempo %u", tempo), Ticks(tempo, seconds), busy);
    }
    return 0;
}
