#pragma once

// What the benchmarks share: clocks, the kernel's CPU accounting, percentiles
// and the markdown their tables are printed in.

#include "midi/detail/MonotonicClock.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace velcadi::bench {

constexpr double NsPerMs = 1e6;
constexpr double NsPerSecond = 1e9;

using midi::MonotonicNs;

// User plus system time of the whole process, every thread included.
inline std::int64_t ProcessCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 +
               static_cast<std::int64_t>(t.tv_usec) * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Process CPU time over wall time between construction and Percent().
class CpuMeter {
public:
    CpuMeter() : wall_(MonotonicNs()), cpu_(ProcessCpuNs()) {}
    double Percent() const {
        return 100.0 * static_cast<double>(ProcessCpuNs() - cpu_) /
               static_cast<double>(MonotonicNs() - wall_);
    }
    double WallSeconds() const { return static_cast<double>(MonotonicNs() - wall_) / NsPerSecond; }

private:
    std::int64_t wall_;
    std::int64_t cpu_;
};

// The value below which a share p (0..1] of `sorted` lies; 0 when empty.
inline double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(rank == 0 ? 0 : rank - 1, sorted.size() - 1)];
}

// One markdown table, printed row by row as the figures come in.
class Table {
public:
    // Headers ending in ':' are right-aligned (the colon is not shown).
    explicit Table(std::vector<std::string> headers) {
        std::string head = "|", rule = "|";
        for (std::string& h : headers) {
            const bool right = !h.empty() && h.back() == ':';
            if (right)
                h.pop_back();
            head += " " + h + " |";
            rule += right ? "---:|" : "---|";
        }
        std::printf("%s\n%s\n", head.c_str(), rule.c_str());
        std::fflush(stdout);
    }
    void Row(const std::vector<std::string>& cells) const {
        std::string line = "|";
        for (const std::string& c : cells)
            line += " " + c + " |";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

// printf into a string, for table cells.
[[gnu::format(printf, 1, 2)]] inline std::string Fmt(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

inline bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

} // namespace velcadi::bench
