// The progress line's text.

#include "tools/velcadi-cli/ProgressLine.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, SaysBytesSentAndWithARateHowLongTheRestTakes) {
    // The time left is the remaining bytes over the rate: (2055 - 1002) / 99.6 gives 10.6 s. A
    // rate of zero counts as none, and a finished send drops the time left.
    const std::vector<std::tuple<int, int, std::optional<double>, std::string>> rows{
        {6, 2055, std::nullopt, "6 of 2055 bytes sent"},
        {6, 2055, 0.0, "6 of 2055 bytes sent"},
        {1002, 2055, 99.6, "1002 of 2055 bytes sent, 99.6 bytes/s, 10.6 s left"},
        {2055, 2055, 99.6, "2055 of 2055 bytes sent, 99.6 bytes/s"},
    };
    for (const auto& [sent, total, rate, line] : rows)
        EXPECT_EQ(FormatProgress(sent, total, rate), line);
}

} // namespace
