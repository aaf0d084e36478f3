// Start-up time and peak memory of two programs on the X display in $DISPLAY
// (a virtual one under Xvfb): Velcadi and a minimal Qt Widgets program, run
// alternately. Shown: the X server's MapNotify for the program's top-level
// window, watched on the root window, so nothing polls. Start: just before
// the fork. Memory: the peak resident set (ru_maxrss) of the process, ended
// half a second after its window was shown so that its first paint is in.
//
// Usage: startup_bench <velcadi> <minimal program> [runs each, default 10]

#include "bench/BenchSupport.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace velcadi::bench;

namespace {

constexpr int DefaultRuns = 10;
constexpr int ShowBoundMs = 30'000;
constexpr auto Settle = std::chrono::milliseconds(500);
constexpr double KiBPerMiB = 1024;

// One launch's result. ShownMs counts only when Shown is true: after a timeout it holds roughly
// the whole bound, and after a failed fork all fields keep their defaults.
struct Measure {
    double ShownMs = 0;
    double PeakMiB = 0;
    bool Shown = false;
};

struct XcbCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, XcbCloser>;

// Waits for a top-level window to be mapped; false after the bound.
bool WaitForMap(xcb_connection_t* x, std::int64_t deadlineNs) {
    for (;;) {
        // Xcb may already hold events read from the socket, for which poll would not wake, so its
        // queue is emptied before each sleep. This also lets a map that is already queued count
        // when the deadline has just passed.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            // The top bit of response_type marks events sent by another client and is masked off.
            // Override-redirect windows, such as menus and tooltips, do not count as the program's
            // window.
            const bool mapped =
                (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped)
                return true;
        }
        const std::int64_t left = deadlineNs - MonotonicNs();
        if (left <= 0 || xcb_connection_has_error(x))
            return false;
        // The timeout is rounded up: with 0.4 ms left the division gives 0, and poll(0) would spin
        // until the deadline, so it waits 1 ms instead.
        pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
        (void)::poll(&fd, 1, static_cast<int>(left / 1'000'000) + 1);
    }
}

Measure Run(xcb_connection_t* x, const char* program) {
    Measure m;
    const std::int64_t start = MonotonicNs();
    const pid_t pid = ::fork();
    // A program that cannot be executed exits with 127 and maps nothing, so its run counts as
    // failed once the bound has passed. _exit keeps the child from running exit handlers inherited
    // from the benchmark.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return m;
    // The bound counts from before the fork. In nanoseconds it is 30,000 × 1,000,000 = 3e10, too
    // large for a 32-bit int, hence the cast.
    m.Shown = WaitForMap(x, start + static_cast<std::int64_t>(ShowBoundMs) * 1'000'000);
    // Read before the settling sleep, which would otherwise add 500 ms to each start-up time.
    m.ShownMs = static_cast<double>(MonotonicNs() - start) / NsPerMs;
    std::this_thread::sleep_for(Settle);
    ::kill(pid, SIGTERM);
    int status = 0;
    // wait4 reaps this one child and gives its own usage; getrusage for all children would give
    // the largest peak of any run so far.
    rusage usage{};
    (void)::wait4(pid, &status, 0, &usage);
    // Linux gives ru_maxrss in KiB: 51200 becomes 50 MiB.
    m.PeakMiB = static_cast<double>(usage.ru_maxrss) / KiBPerMiB;
    return m;
}

// Results of one program over its runs. A failed run adds to neither list, so Shown and Peak stay
// the same length, and that length plus Failed is the number of runs.
struct Summary {
    std::vector<double> Shown, Peak;
    int Failed = 0;
    void Add(const Measure& m) {
        if (!m.Shown) {
            ++Failed;
            return;
        }
        Shown.push_back(m.ShownMs);
        Peak.push_back(m.PeakMiB);
    }
    double MedianShown() const { return Median(Shown); }
    double MedianPeak() const { return Median(Peak); }
    // Taken by value, so sorting leaves the stored lists in run order.
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return Percentile(v, 0.5);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <velcadi> <minimal program> [runs]\n", argv[0]);
        return 2;
    }
    // Text that is not a number reads as 0 and is raised to 1 run.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : DefaultRuns;
    // xcb_connect returns a connection object even on failure, so the error state is tested rather
    // than null.
    Connection x(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(x.get())) {
        std::fprintf(stderr, "startup: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data;
    // Reports maps of the root's direct children. It is selected and flushed before the first
    // fork, since WaitForMap only reads and would leave the request in xcb's buffer.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x.get());

    const char* programs[] = {argv[1], argv[2]};
    Summary summaries[2];
    // Alternating spreads any drift in the machine's load over both programs.
    for (int run = 0; run < runs; ++run)
        for (int p = 0; p < 2; ++p)
            summaries[p].Add(Run(x.get(), programs[p]));

    std::printf("Start to window shown (X MapNotify of its top-level window) and peak resident "
                "memory, %d runs each, alternating, on Xvfb; medians, min and max.\n\n",
                runs);
    const Table table({"program", "shown ms (median):", "min:", "max:", "peak RSS MiB (median):",
                       "min:", "max:", "failed:"});
    const char* names[] = {"velcadi", "minimal Qt Widgets window"};
    for (int p = 0; p < 2; ++p) {
        std::vector<double> shown = summaries[p].Shown, peak = summaries[p].Peak;
        std::sort(shown.begin(), shown.end());
        std::sort(peak.begin(), peak.end());
        // The conditional's type is double even for the 0 of an empty list, as %.1f needs.
        const auto first = [](const std::vector<double>& v) { return v.empty() ? 0 : v.front(); };
        const auto last = [](const std::vector<double>& v) { return v.empty() ? 0 : v.back(); };
        table.Row({names[p], Fmt("%.1f", summaries[p].MedianShown()), Fmt("%.1f", first(shown)),
                   Fmt("%.1f", last(shown)), Fmt("%.1f", summaries[p].MedianPeak()),
                   Fmt("%.1f", first(peak)), Fmt("%.1f", last(peak)),
                   Fmt("%d", summaries[p].Failed)});
    }
    const double minimalShown = summaries[1].MedianShown(), minimalPeak = summaries[1].MedianPeak();
    // Both medians are divisors below, so the ratios are left out unless both are positive.
    if (minimalShown > 0 && minimalPeak > 0)
        std::printf("\nvelcadi / minimal: start-up %.2f×, peak memory %.2f× (goal: at most 1.3× "
                    "on both).\n",
                    summaries[0].MedianShown() / minimalShown,
                    summaries[0].MedianPeak() / minimalPeak);
    // Failed runs show in the table's last column and do not change the exit status.
    return 0;
}
