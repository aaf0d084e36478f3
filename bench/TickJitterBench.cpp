// Tick jitter of the tempo timer on the real timer thread, and what it costs.
//
// For each tempo the timer runs for a while with a handler that only notes
// the time of each tick. Every interval between two ticks is compared with
// the schedule: the number of callbacks the tick schedule puts between them
// (taken from the same component driven by hand) times the period. The
// process's CPU time over the run comes from the kernel's accounting.
//
// Usage: tick_jitter_bench [seconds per tempo, default 10]

#include "midi/TimerSeams.h"
#include "timing/TempoTimer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

constexpr unsigned short Tempos[] = {83, 250, 500};
constexpr int DefaultSeconds = 10;
constexpr double NsPerMs = 1e6;

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t CpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The callbacks between consecutive ticks, as the component schedules them
// when every callback comes on time: fired by hand on a clock that stands.
std::vector<int> ScheduledGaps(unsigned short tempo, std::size_t ticks) {
    velcadi::mmtest::ManualClock clock;
    velcadi::mmtest::ManualTimers timers;
    TTempoTimer timer(nullptr);
    timer.SetTempo(tempo);
    std::vector<int> gaps;
    int sinceLast = 0;
    timer.OnTimer = [&](TObject*, char) {
        gaps.push_back(sinceLast);
        sinceLast = 0;
    };
    timer.SetEnabled(true);
    const UINT id = velcadi::mmtest::LiveTimerEvents().front().Id;
    while (gaps.size() <= ticks) {
        ++sinceLast;
        velcadi::mmtest::FireTimer(id);
    }
    gaps.erase(gaps.begin()); // the first tick has no interval before it
    return gaps;
}

struct Result {
    unsigned short Tempo = 0;
    std::size_t Ticks = 0;
    // Tempo × 24 ÷ 60 a second; fewer come when the catch-up limit skips.
    double ExpectedTicks = 0;
    double P50Ms = 0;
    double P99Ms = 0;
    double MaxMs = 0;
    double CpuPercent = 0;
};

double Percentile(const std::vector<double>& sorted, double p) {
    const auto index = static_cast<std::size_t>(std::ceil(p * sorted.size())) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

Result Measure(unsigned short tempo, int seconds) {
    TTempoTimer timer(nullptr);
    timer.SetTempo(tempo);
    // At most one tick a callback: room for every callback of the run, so the
    // handler never allocates.
    const std::size_t capacity =
        static_cast<std::size_t>(seconds) * 1000 / static_cast<std::size_t>(timer.Resolution()) +
        1000;
    std::vector<std::int64_t> times;
    times.reserve(capacity);
    timer.OnTimer = [&](TObject*, char) {
        if (times.size() < capacity)
            times.push_back(MonotonicNs());
    };

    const std::int64_t wallStart = MonotonicNs();
    const std::int64_t cpuStart = CpuNs();
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    timer.SetEnabled(false); // returns once the last tick's handler has returned
    const std::int64_t cpu = CpuNs() - cpuStart;
    const std::int64_t wall = MonotonicNs() - wallStart;

    Result result;
    result.Tempo = tempo;
    result.CpuPercent = 100.0 * static_cast<double>(cpu) / static_cast<double>(wall);
    result.Ticks = times.size();
    result.ExpectedTicks = tempo * TTempoTimer::TicksPerBeat / 60.0 * seconds;
    if (times.size() < 2)
        return result;
    const std::vector<int> gaps = ScheduledGaps(tempo, times.size());
    std::vector<double> deviations;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double actual = static_cast<double>(times[i] - times[i - 1]) / NsPerMs;
        const double scheduled = gaps[i - 1] * static_cast<double>(timer.Resolution());
        deviations.push_back(std::abs(actual - scheduled));
    }
    std::sort(deviations.begin(), deviations.end());
    result.P50Ms = Percentile(deviations, 0.50);
    result.P99Ms = Percentile(deviations, 0.99);
    result.MaxMs = deviations.back();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : DefaultSeconds;
    std::printf("Tick jitter of the tempo timer, %d s per tempo, period 5 ms\n", seconds);
    std::printf(
        "deviation of each tick interval from its schedule; goal: p99 < 1 ms, CPU < 1%%\n\n");
    std::printf(
        "| tempo | ticks | expected | p50 (ms) | p99 (ms) | max (ms) | CPU (%% of a core) |\n");
    std::printf(
        "|------:|------:|---------:|---------:|---------:|---------:|------------------:|\n");
    for (const unsigned short tempo : Tempos) {
        const Result r = Measure(tempo, seconds);
        std::printf("| %5u | %5zu | %8.0f | %8.3f | %8.3f | %8.3f | %17.2f |\n", r.Tempo, r.Ticks,
                    r.ExpectedTicks, r.P50Ms, r.P99Ms, r.MaxMs, r.CpuPercent);
        std::fflush(stdout);
    }
    return 0;
}
