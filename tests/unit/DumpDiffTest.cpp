// Two dumps compared byte for byte: where they differ, as offsets and runs,
// and the way from one difference to the next.

#include "app/DumpDiff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The span only borrows the string's bytes, so the string must outlive it.
std::span<const char> Of(const std::string& text) {
    return {text.data(), text.size()};
}

TEST(DumpDiff, FindsEveryDifferenceAndTheBytesOnlyOneHas) {
    const struct {
        std::string a, b;
        std::vector<std::size_t> offsets;
        // A run is a start and a length: "aXcdYY" against "abcdef" differs at 1, 4 and 5, and the
        // neighbours 4 and 5 join into {4, 2}. Bytes past the shorter text's end count as
        // differences too.
        std::vector<TDiffRun> runs;
    } cases[] = {
        {"", "", {}, {}},
        {"abcdef", "abcdef", {}, {}},
        {"abcdef", "aXcdYY", {1, 4, 5}, {{1, 1}, {4, 2}}},
        {"abc", "abcde", {3, 4}, {{3, 2}}},
        {"abcde", "ab", {2, 3, 4}, {{2, 3}}},
        {"Xbc", "abc", {0}, {{0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        const TDumpDiff diff(Of(c.a), Of(c.b));
        EXPECT_EQ(diff.Offsets(), c.offsets);
        EXPECT_EQ(diff.Runs(), c.runs);
        EXPECT_EQ(diff.Same(), c.offsets.empty());
        EXPECT_EQ(diff.Count(), c.offsets.size());
        EXPECT_EQ(diff.First(),
                  c.offsets.empty() ? std::nullopt : std::optional<std::size_t>(c.offsets[0]));
    }
}

TEST(DumpDiff, StepsFromOneDifferenceToTheNextAndBack) {
    const std::string a(33000, 'a');
    std::string b = a;
    // Two neighbours, one alone, and the last byte of the 33000.
    for (const std::size_t at : {5u, 6u, 100u, 32999u})
        b[at] = 'b';
    const TDumpDiff diff(Of(a), Of(b));
    // The search is strict: from 5, itself a difference, it goes on to 6.
    EXPECT_EQ(diff.Next(0), 5u);
    EXPECT_EQ(diff.Next(5), 6u);
    EXPECT_EQ(diff.Next(6), 100u);
    EXPECT_EQ(diff.Next(32999), std::nullopt);
    EXPECT_EQ(diff.Previous(100), 6u);
    EXPECT_EQ(diff.Previous(5), std::nullopt);
    // A start past the end is accepted and finds the last difference.
    EXPECT_EQ(diff.Previous(40000), 32999u);
    EXPECT_TRUE(diff.Differs(100));
    EXPECT_FALSE(diff.Differs(99));
}

} // namespace
