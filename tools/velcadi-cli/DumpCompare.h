#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

// Where two dumps first differ: the offset of the first unequal byte, or the
// length of the shorter when it is the start of the longer; empty when equal.
inline std::optional<std::size_t> FirstDifference(std::span<const char> A,
                                                  std::span<const char> B) {
    const auto [InA, InB] = std::mismatch(A.begin(), A.end(), B.begin(), B.end());
    if (InA == A.end() && InB == B.end())
        return std::nullopt;
    return static_cast<std::size_t>(InA - A.begin());
}
