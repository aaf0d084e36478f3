/*
 * Checks how a queue of MIDI input buffers fills, returns and drops SysEx bytes. Buffers prepares
 * the headers and queues them in index order, and WriteAll feeds a message through Write until no
 * bytes remain. The tests then compare the recorded sizes, the flags and what End or TakeAll still
 * hands out.
 */
#include "midi/detail/SysExBufferQueue.h"
#include "midi/detail/HeaderFlags.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using velcadi::midi::SysExBufferQueue;

constexpr std::size_t BufferLength = 128;

// Four queued buffers of 128 bytes, as an application hands them over.
struct Buffers {
    std::array<std::array<char, BufferLength>, 4> data{};
    std::array<MIDIHDR, 4> headers;
    SysExBufferQueue queue;

    // Passing fewer than four leaves the remaining headers out of the queue, so a test can run it
    // dry.
    explicit Buffers(std::size_t queued = 4) {
        for (std::size_t i = 0; i < queued; ++i) {
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = BufferLength;
            headers[i].dwFlags = MHDR_PREPARED;
            velcadi::midi::MarkQueued(headers[i]);
            queue.Add(headers[i]);
        }
    }

    // Writes everything, as the input thread does; returns the recorded sizes of full buffers.
    std::vector<DWORD> WriteAll(std::span<const std::uint8_t> bytes,
                                std::size_t* dropped = nullptr) {
        std::vector<DWORD> full;
        // One Write may take only part of the bytes. Its consumed count has to include dropped
        // bytes, or this loop would never end once the buffers run out.
        while (!bytes.empty()) {
            const auto result = queue.Write(bytes);
            bytes = bytes.subspan(result.consumed);
            if (dropped)
                *dropped += result.dropped;
            if (result.full)
                full.push_back(result.full->dwBytesRecorded);
        }
        return full;
    }
};

bool Done(const MIDIHDR& header) {
    // Equality on the whole flag word, so any other flag left set fails too.
    return header.dwFlags == (MHDR_PREPARED | MHDR_DONE); // and no longer queued
}

TEST(SysExBufferQueue, FillsTheOldestBufferAndHandsItBackWhenFull) {
    Buffers buffers;
    const std::vector<std::uint8_t> message(300, 0x11);
    EXPECT_EQ(buffers.WriteAll(message), (std::vector<DWORD>{128, 128}));
    EXPECT_TRUE(Done(buffers.headers[0]));
    EXPECT_TRUE(Done(buffers.headers[1]));

    // 300 bytes are 128 + 128 + 44, so the third buffer is partly filled and only End hands it
    // back, leaving one of four queued.
    MIDIHDR* last = buffers.queue.End();
    ASSERT_EQ(last, &buffers.headers[2]);
    EXPECT_EQ(last->dwBytesRecorded, 44u);
    EXPECT_TRUE(Done(*last));
    EXPECT_EQ(buffers.queue.Size(), 1u);
}

TEST(SysExBufferQueue, AMessageThatFillsItsBufferExactlyComesBackOnce) {
    Buffers buffers;
    const std::vector<std::uint8_t> message(BufferLength, 0x11);
    EXPECT_EQ(buffers.WriteAll(message), (std::vector<DWORD>{128}));
    EXPECT_EQ(buffers.queue.End(), nullptr); // the next buffer holds nothing yet
}

TEST(SysExBufferQueue, BytesThatFindNoBufferAreDroppedAndCounted) {
    Buffers buffers(1);
    // One buffer takes 128 of the 133 bytes, leaving 5 without a place.
    const std::vector<std::uint8_t> message(BufferLength + 5, 0x11);
    std::size_t dropped = 0;
    EXPECT_EQ(buffers.WriteAll(message, &dropped), (std::vector<DWORD>{128}));
    EXPECT_EQ(dropped, 5u);
    EXPECT_EQ(buffers.queue.End(), nullptr);
}

TEST(SysExBufferQueue, TakeAllReturnsEveryBufferWithWhatItHolds) {
    Buffers buffers(3);
    // Five bytes fill no buffer, so all three are still queued, the partly filled one first.
    buffers.WriteAll(std::vector<std::uint8_t>(5, 0x11));
    const auto taken = buffers.queue.TakeAll();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0]->dwBytesRecorded, 5u);
    EXPECT_EQ(taken[1]->dwBytesRecorded, 0u);
    for (const MIDIHDR* header : taken)
        EXPECT_TRUE(Done(*header));
    EXPECT_TRUE(buffers.queue.Empty());
}

} // namespace
