#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

// Where two dumps first differ: the offset of the first unequal byte, or the
// length of the shorter when it is the start of the longer; empty when equal.
inline std::optional<std::size_t> FirstDifference(std::span<const char> a,
                                                  std::span<const char> b) {
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (inA == a.end() && inB == b.end())
        return std::nullopt;
    return static_cast<std::size_t>(inA - a.begin());
}
