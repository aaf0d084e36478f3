#pragma once

// Two dumps compared byte for byte, as the window's compare view, its verify
// and velcadi-cli's diff and verify show it. A byte that one dump has and the
// other has not (past the shorter's end) differs too.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// A run of consecutive differing bytes.
struct TDiffRun {
    std::size_t offset = 0;
    std::size_t length = 0;

    bool operator==(const TDiffRun&) const = default;
};

class TDumpDiff {
public:
    // Compares A with B. Pure: keeps neither.
    TDumpDiff(std::span<const char> a, std::span<const char> b);

    bool Same() const { return offsets_.empty(); }
    // How many byte offsets differ.
    std::size_t Count() const { return offsets_.size(); }
    // Every differing offset, in order.
    const std::vector<std::size_t>& Offsets() const { return offsets_; }
    std::optional<std::size_t> First() const;
    bool Differs(std::size_t offset) const;

    // The first differing offset after Offset, or the last one before it;
    // empty when there is none that way.
    std::optional<std::size_t> Next(std::size_t offset) const;
    std::optional<std::size_t> Previous(std::size_t offset) const;

    // The differences as runs of consecutive offsets, in order.
    std::vector<TDiffRun> Runs() const;

    std::size_t LengthA() const { return lengthA_; }
    std::size_t LengthB() const { return lengthB_; }

private:
    std::vector<std::size_t> offsets_;
    std::size_t lengthA_;
    std::size_t lengthB_;
};
