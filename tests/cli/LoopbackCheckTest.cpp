// A self-test's messages, and how one that came back damaged is told.

#include "tools/velcadi-cli/LoopbackCheck.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopbackCheck, MessagesAreSysExOfTheirLengthAndNoByteRepeatsTheOneBefore) {
    for (const std::size_t length : LoopbackSizes) {
        SCOPED_TRACE(length);
        const std::vector<char> message = LoopbackMessage(length, 9);
        ASSERT_EQ(message.size(), length);
        EXPECT_EQ(static_cast<unsigned char>(message.front()), 0xF0);
        EXPECT_EQ(static_cast<unsigned char>(message.back()), 0xF7);
        // Between F0 and F7 a SysEx message holds only data bytes, below 0x80; a higher one would
        // be a status byte.
        for (std::size_t i = 1; i + 1 < length; ++i) {
            ASSERT_LT(static_cast<unsigned char>(message[i]), 0x80) << i;
            // The first pair compared is offsets 3 and 2. Unequal neighbours are what let a
            // doubled byte show at once, right after the original.
            if (i > 2) {
                ASSERT_NE(message[i], message[i - 1]) << i;
            }
        }
    }
    EXPECT_NE(LoopbackMessage(100, 1), LoopbackMessage(100, 2));
}

TEST(LoopbackCheck, SaysWhatBecameOfAMessage) {
    const std::vector<char> sent = LoopbackMessage(2055, 3);
    // Each case damages its own fresh copy, so no change carries over to the next.
    const auto with = [&](auto change) {
        std::vector<char> received = sent;
        change(received);
        return JudgeLoopback(sent, received).how;
    };
    EXPECT_EQ(JudgeLoopback(sent, sent).how, "exact");
    EXPECT_TRUE(JudgeLoopback(sent, sent).exact);
    EXPECT_EQ(JudgeLoopback(sent, {}).how, "nothing came back");
    // What is left matches the start of the message, so this is a cut, not 1055 bytes lost.
    EXPECT_EQ(with([](auto& r) { r.resize(1000); }), "cut off after 1000 of 2055 bytes");
    EXPECT_EQ(with([](auto& r) { r.erase(r.begin() + 512, r.begin() + 515); }),
              "3 bytes lost, the first at offset 512");
    // Offset 90 now repeats byte 89, where the sent message has a different byte.
    EXPECT_EQ(with([](auto& r) { r.insert(r.begin() + 90, r[89]); }),
              "1 byte doubled or added, the first at offset 90");
    EXPECT_EQ(with([](auto& r) { r.push_back('\xF7'); }), "1 byte more after its end");
    // Flipping the lowest bit keeps the length at 2055.
    EXPECT_EQ(with([](auto& r) {
                  r[17] ^= 1;
                  r[18] ^= 1;
              }),
              "2 bytes changed, the first at offset 17");
    // Only the final F7 is missing: 2054 matching bytes are still not exact.
    EXPECT_FALSE(JudgeLoopback(sent, std::vector<char>(sent.begin(), sent.end() - 1)).exact);
}

} // namespace
