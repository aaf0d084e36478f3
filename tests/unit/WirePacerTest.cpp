/*
 * Checks WirePacer's send times and allowance on times passed in by hand, so nothing sleeps or
 * reads a real clock. When gives the time a piece may go, and Sent then books it, which shrinks
 * the allowance until the wire catches up.
 */
#include "midi/backends/WirePacer.h"

#include "midi/backends/alsa/AlsaEvents.h"

#include <gtest/gtest.h>

using namespace velcadi::midi;
using Time = WirePacer::Time;

namespace {

TEST(WirePacer, SmallPiecesGoAtOnce) {
    WirePacer pacer;
    const Time start{1'000'000};
    EXPECT_EQ(pacer.When(6, start), start);
    pacer.Sent(6, start);
    EXPECT_EQ(pacer.When(3, start), start);
    pacer.Sent(3, start);
    // Both pieces were sent at the same instant, so nothing has drained: 6 + 3 = 9 bytes are still
    // booked.
    EXPECT_EQ(pacer.Allowance(start), MaxBytesAhead - 9);
}

// A 32999-byte dump in safe chunks on a hand-driven clock: the wire is never
// more than MaxBytesAhead behind, never idles, and the whole block takes
// exactly its time on the wire.
TEST(WirePacer, LargeBlockKeepsTheWireBusyButNeverOverfull) {
    WirePacer pacer;
    const Time start{5'000'000};
    Time now = start;
    // The test's own model of when the wire falls idle, kept apart from the pacer's bookkeeping.
    Time wireFree = start;
    for (const auto& chunk : alsa::PlanChunks(32999, SafeChunkBytes)) {
        now = pacer.When(chunk.length, now);
        const Time queued = wireFree > now ? wireFree - now : Time::zero();
        EXPECT_LE(queued + WireTime(chunk.length), WireTime(MaxBytesAhead))
            << "chunk at " << chunk.offset;
        EXPECT_GE(wireFree, now) << "the wire idled before chunk at " << chunk.offset;
        pacer.Sent(chunk.length, now);
        wireFree = std::max(wireFree, now) + WireTime(chunk.length);
    }
    EXPECT_EQ(wireFree - start, WireTime(32999));
    EXPECT_EQ(WireTime(WireBytesPerSecond), std::chrono::seconds(1));
}

TEST(WirePacer, PieceLargerThanTheLimitWaitsForAnIdleWire) {
    WirePacer pacer(16);
    const Time start{0};
    pacer.Sent(10, start);
    // 100 bytes never fit a limit of 16, so the wait is for the 10 booked bytes to drain.
    EXPECT_EQ(pacer.When(100, start), start + WireTime(10));
    EXPECT_EQ(pacer.Allowance(start + WireTime(10)), 16u);
}

TEST(WirePacer, ClearForgetsTheBacklog) {
    WirePacer pacer;
    const Time start{0};
    pacer.Sent(MaxBytesAhead, start);
    EXPECT_EQ(pacer.Allowance(start), 0u);
    pacer.Clear();
    // Asked at the same instant as before, so passing time cannot explain the restored allowance.
    EXPECT_EQ(pacer.Allowance(start), MaxBytesAhead);
}

} // namespace
