/*
 * Checks the helpers that find the end of a SysEx dump in a buffer or block, then uses DumpLength
 * on the built-in dump to confirm that it is one well-formed message.
 */
#include "app/DumpBuffers.h"
#include "app/BuiltInDump.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct TLengthCase {
    const char* Name;
    std::vector<int> EndPositions; // where the buffer holds SysexEnd
    int Expected;
};

class DumpLengthTest : public testing::TestWithParam<TLengthCase> {};

TEST_P(DumpLengthTest, FindsTheFirstEndWithinTheScannedBytes) {
    std::vector<char> Buffer(SysexBufferSize, 0);
    for (int Position : GetParam().EndPositions)
        Buffer[Position] = static_cast<char>(SysexEnd);
    EXPECT_EQ(DumpLength(Buffer.data()), GetParam().Expected);
}

// The length includes the end byte, so an end at index 5 gives 6. Index 32998 is the last one
// scanned; an end at 32999 is not seen and gives 0, the same as no end at all.
INSTANTIATE_TEST_SUITE_P(Bounds, DumpLengthTest,
                         testing::Values(TLengthCase{"AllZero", {}, 0},
                                         TLengthCase{"EndFirst", {0}, 1},
                                         TLengthCase{"FirstOfTwo", {5, 100}, 6},
                                         TLengthCase{"LastScanned", {32998}, 32999},
                                         TLengthCase{"OnlyInLastByte", {32999}, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ContainsSysexEndTest, LooksOnlyAtCountBytes) {
    // The end byte is at index 2, so a count of 3 just reaches it and 2 does not. Starting on it
    // with a count of 0 or -1 must still find nothing.
    const char Block[] = {0x01, 0x02, static_cast<char>(SysexEnd), 0x03};
    EXPECT_EQ(ContainsSysexEnd(Block, 4), 1);
    EXPECT_EQ(ContainsSysexEnd(Block, 3), 1);
    EXPECT_EQ(ContainsSysexEnd(Block, 2), 0);
    EXPECT_EQ(ContainsSysexEnd(Block + 2, 0), 0);
    EXPECT_EQ(ContainsSysexEnd(Block + 2, -1), 0);
}

TEST(BuiltInDumpTest, IsOneBelmicDumpOf2055Bytes) {
    const std::span<const char> Dump = BuiltInDump();
    ASSERT_EQ(Dump.size(), 2055u);
    const std::vector<unsigned char> Bytes(Dump.begin(), Dump.end());

    const std::vector<unsigned char> Head = {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02};
    EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Bytes.begin()));
    EXPECT_EQ(Bytes.back(), SysexEnd);
    // A result equal to the full size means that no end byte comes before the last one.
    EXPECT_EQ(DumpLength(Dump.data()), 2055);

    const auto DataBegin = Bytes.begin() + 6, DataEnd = Bytes.end() - 1;
    EXPECT_TRUE(std::all_of(DataBegin, DataEnd, [](unsigned char B) { return B < 0x80; }));
    // adjacent_find looks for the first two neighbours that differ and returns DataEnd when there
    // are none.
    EXPECT_NE(std::adjacent_find(DataBegin, DataEnd, std::not_equal_to<>()), DataEnd)
        << "the configuration should not be one value repeated";
}

} // namespace
