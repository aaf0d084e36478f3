/*
 * Compares two byte spans once, in the constructor, and keeps only the differing offsets and both
 * lengths. The offsets go in ascending and without duplicates, and the lookups depend on that
 * order because they binary search the vector. Runs are built from it on each call.
 */
#include "app/DumpDiff.h"

#include <algorithm>

TDumpDiff::TDumpDiff(std::span<const char> a, std::span<const char> b)
    : lengthA_(a.size()), lengthB_(b.size()) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            offsets_.push_back(i);
    }
    // With lengths 3 and 5 this adds offsets 3 and 4; equal lengths add nothing.
    for (std::size_t i = common; i < std::max(a.size(), b.size()); ++i)
        offsets_.push_back(i);
}

std::optional<std::size_t> TDumpDiff::First() const {
    if (offsets_.empty())
        return std::nullopt;
    return offsets_.front();
}

bool TDumpDiff::Differs(std::size_t offset) const {
    return std::binary_search(offsets_.begin(), offsets_.end(), offset);
}

std::optional<std::size_t> TDumpDiff::Next(std::size_t offset) const {
    const auto after = std::upper_bound(offsets_.begin(), offsets_.end(), offset);
    if (after == offsets_.end())
        return std::nullopt;
    return *after;
}

std::optional<std::size_t> TDumpDiff::Previous(std::size_t offset) const {
    const auto atOrAfter = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
    if (atOrAfter == offsets_.begin())
        return std::nullopt;
    return *(atOrAfter - 1);
}

std::vector<TDiffRun> TDumpDiff::Runs() const {
    std::vector<TDiffRun> runs;
    for (const std::size_t offset : offsets_) {
        // Offsets 4, 5 and 9 become the runs {4, 2} and {9, 1}.
        if (!runs.empty() && runs.back().offset + runs.back().length == offset)
            ++runs.back().length;
        else
            runs.push_back({offset, 1});
    }
    return runs;
}
