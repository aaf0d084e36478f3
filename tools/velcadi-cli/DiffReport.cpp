/*
 * Prints where two dumps differ, as text for people to read. ReportDifferences writes a summary,
 * then for each run shown an offset line and one line per dump. Around formats both of those lines
 * from the same range, and the names are padded to one width, so the bytes line up.
 */
#include "tools/velcadi-cli/DiffReport.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Bytes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// "41 42 [45 46] 47": Data's bytes From to To, those of Run bracketed; bytes
// past its end are left out.
std::string Around(std::span<const char> data, std::size_t from, std::size_t to, TDiffRun run) {
    std::string text;
    // The end of the part shown, not of the run: for 20 bytes at offset 10 it is 26, so byte 25 is
    // followed by " ...]".
    const std::size_t runEnd = run.offset + std::min(run.length, ShownRunBytes);
    for (std::size_t i = from; i < to && i < data.size(); ++i) {
        if (!text.empty())
            text += ' ';
        if (i == run.offset)
            text += '[';
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(data[i]));
        text += hex;
        if (i + 1 == runEnd)
            text += run.length > ShownRunBytes ? " ...]" : "]";
    }
    // The dump has no byte where the run starts: three bytes and a run at offset 3 give "41 42 43
    // (ends)".
    if (run.offset >= data.size())
        text += text.empty() ? "(ends)" : " (ends)";
    return text;
}

} // namespace

void ReportDifferences(std::ostream& out, const std::string& nameA, std::span<const char> a,
                       const std::string& nameB, std::span<const char> b, const TDumpDiff& diff,
                       bool all) {
    const std::vector<TDiffRun> runs = diff.Runs();
    out << Bytes(diff.Count()) << " differ, in " << runs.size()
        << (runs.size() == 1 ? " place" : " places") << " (" << nameA << ": " << Bytes(a.size())
        << ", " << nameB << ": " << Bytes(b.size()) << ")\n";
    const std::size_t width = std::max(nameA.size(), nameB.size());
    const std::size_t shown = all ? runs.size() : std::min(runs.size(), ShownRuns);
    for (std::size_t i = 0; i < shown; ++i) {
        const TDiffRun run = runs[i];
        // Guards the unsigned subtraction from wrapping: a run at offset 2 starts its context at
        // 0, one at 10 starts at 6. The upper end may pass the data, where Around stops.
        const std::size_t from = run.offset > ContextBytes ? run.offset - ContextBytes : 0;
        const std::size_t to = run.offset + std::min(run.length, ShownRunBytes) + ContextBytes;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04zX", run.offset);
        out << "at offset " << run.offset << " (" << hex << "), " << Bytes(run.length) << ":\n";
        out << "  " << nameA << ':' << std::string(width - nameA.size() + 1, ' ')
            << Around(a, from, to, run) << '\n';
        out << "  " << nameB << ':' << std::string(width - nameB.size() + 1, ' ')
            << Around(b, from, to, run) << '\n';
    }
    if (shown < runs.size())
        out << "and " << runs.size() - shown << " more places (--all lists them)\n";
}
