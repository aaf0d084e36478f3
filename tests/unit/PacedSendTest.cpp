// The paced send's steps against an emulated output: the blocks that reach
// the port, the position and the remaining count after each step; and the
// send both programs make of them (TDumpSend), driven by hand in place of
// their clocks.

#include "MidiTestSupport.h"

#include "app/DumpSend.h"
#include "app/PacedSend.h"
#include "midi/components/MidiOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace velcadi;
using miditest::Bytes;

// The sizes in blocks add up to length.
struct PacedCase {
    int length;
    std::vector<int> blocks; // sizes, head first
};

// HeadThen(681, 6) gives 6 + 681 * 3 + 6 = 2055 bytes in 683 blocks.
std::vector<int> HeadThen(int threes, int last) {
    std::vector<int> sizes{HeadBlockLength};
    sizes.insert(sizes.end(), static_cast<std::size_t>(threes), TickBlockLength);
    sizes.push_back(last);
    return sizes;
}

// The device table is declared before out, so it is in place when out is built and is still there
// when out is destroyed.
class PacedSendSteps : public testing::TestWithParam<PacedCase> {
protected:
    mmtest::ScopedDeviceTable devices{{.outputs = {{.name = "Out"}}, .recordSent = true}};
    TMidiOut out{nullptr};

    void SetUp() override {
        out.SetPort(0);
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
    }
};

TEST_P(PacedSendSteps, SendHeadThenBlocksOfThreeAndALastBlockOfFourToSix) {
    const PacedCase& c = GetParam();
    Bytes dump = miditest::SysExOfLength(static_cast<std::size_t>(c.length));
    char* data = reinterpret_cast<char*>(dump.data());
    // Both start at -1, a value no step leaves behind, so the checks after the head show that
    // SendPacedHead set them itself.
    int position = -1;
    std::atomic<int> remaining{-1};

    EXPECT_TRUE(SendPacedHead(out, data, c.length, position, remaining));
    EXPECT_EQ(position, HeadBlockLength);
    EXPECT_EQ(remaining, c.length - HeadBlockLength);

    int ticks = 0;
    bool last = false;
    while (!last) {
        // Every tick should send at least one byte, so a send needing as many ticks as the dump
        // has bytes is stuck. The bound turns an endless loop into a failure.
        ASSERT_LT(ticks, c.length) << "the send did not end";
        const int before = remaining;
        const TPacedStep step = SendPacedTick(out, data, position, remaining);
        ASSERT_NE(step, TPacedStep::Stopped);
        last = step == TPacedStep::Last;
        ++ticks;
        // The last block has no fixed size, so these sums hold only for the ticks before it.
        if (!last) {
            EXPECT_EQ(remaining, before - TickBlockLength); // what the window shows
            EXPECT_EQ(position + remaining, c.length);
        }
    }
    EXPECT_EQ(remaining, 0);
    // The head is the first entry in blocks but goes out before the ticks begin.
    EXPECT_EQ(ticks, static_cast<int>(c.blocks.size()) - 1);

    Bytes wire;
    std::vector<int> sizes;
    for (const auto& record : mmtest::SentTo(0)) {
        sizes.push_back(static_cast<int>(record.bytes.size()));
        wire.insert(wire.end(), record.bytes.begin(), record.bytes.end());
    }
    EXPECT_EQ(sizes, c.blocks);
    EXPECT_EQ(wire, dump); // every byte once, in order, ending with the F7
}

// A tick sends three bytes while more than six remain, then the rest at once. Length 13 leaves 7
// after the head, sent as 3 and 4; length 16 leaves 10, sent as 3, 3 and 4. Lengths 13 to 15 cover
// the three possible last sizes.
INSTANTIATE_TEST_SUITE_P(Lengths, PacedSendSteps,
                         testing::Values(PacedCase{13, {6, 3, 4}}, PacedCase{14, {6, 3, 5}},
                                         PacedCase{15, {6, 3, 6}}, PacedCase{16, {6, 3, 3, 4}},
                                         PacedCase{2055, HeadThen(681, 6)}),
                         [](const auto& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, hence the length without a separator.
                             return "Length" + std::to_string(info.param.length);
                         });

// A port that takes the first `taken` blocks and refuses the rest, as a
// device unplugged in the middle of a send: the send stops at the first block
// refused, and the position and the count stay where they were.
TEST(PacedSendStops, AtTheFirstBlockThatDoesNotGoOut) {
    constexpr int Length = 2055;
    // The values make the port refuse the head, the first tick and a tick in mid-send.
    for (const std::size_t taken : {0u, 1u, 5u}) {
        SCOPED_TRACE(taken);
        mmtest::ScopedDeviceTable devices{
            {.outputs = {{.name = "Unplugged", .refuseAfter = taken}}, .recordSent = true}};
        TMidiOut out{nullptr};
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
        Bytes dump = miditest::SysExOfLength(Length);
        char* data = reinterpret_cast<char*>(dump.data());
        int position = -1;
        std::atomic<int> remaining{-1};

        // A refused head still sets the position to 0 and the count to the full length, so the
        // caller never sees the -1 values.
        if (!SendPacedHead(out, data, Length, position, remaining)) {
            EXPECT_EQ(taken, 0u);
            EXPECT_EQ(position, 0);
            EXPECT_EQ(remaining, Length);
        } else {
            TPacedStep step = TPacedStep::More;
            for (int ticks = 0; step == TPacedStep::More && ticks < Length; ++ticks)
                step = SendPacedTick(out, data, position, remaining);
            EXPECT_EQ(step, TPacedStep::Stopped);
            // taken is at least 1 here and counts the head. For 5 that is 6 + 3 * 4 = 18 bytes
            // sent and 2037 remaining.
            const int sent = HeadBlockLength + TickBlockLength * static_cast<int>(taken - 1);
            EXPECT_EQ(position, sent);
            EXPECT_EQ(remaining, Length - sent);
        }
        EXPECT_EQ(out.LastSysEx(), TMidiOut::TSysExResult::Refused);
        // Nothing follows the refused block, and the refused block itself is not recorded.
        EXPECT_EQ(mmtest::SentTo(0).size(), taken);
    }
}

TEST(PacedSend, ShorterDumpsGoOutWhole) {
    EXPECT_TRUE(GoesOutWhole(0));
    // Checks both sides of the limit: a dump of exactly ShortestPacedDump bytes is already paced.
    EXPECT_TRUE(GoesOutWhole(ShortestPacedDump - 1));
    EXPECT_FALSE(GoesOutWhole(ShortestPacedDump));
}

TEST(PacedSend, SpeedToTempoTruncatesFiveSixthsAndNeverGivesZero) {
    // 100 * 5 / 6 is 83.3 and gives 83, while 288 gives exactly 240. Speed 1 would truncate to 0
    // and is raised to 1.
    const std::vector<std::pair<int, unsigned short>> rows{{1, 1},    {2, 1},     {6, 5},
                                                           {100, 83}, {288, 240}, {1000, 833}};
    for (const auto& [speed, tempo] : rows)
        EXPECT_EQ(SpeedToTempo(speed), tempo) << "speed " << speed;
}

// The send driven as the programs drive it, its pause and ticks by hand.
class DumpSendTest : public testing::Test {
protected:
    static constexpr int Length = 40;

    // A new port and send; what a previous call made closes first.
    void Open(std::optional<std::size_t> refuseAfter = std::nullopt) {
        send.reset();
        out.reset();
        devices.reset();
        devices.emplace(mmtest::DeviceTable{
            .outputs = {{.name = "Out", .refuseAfter = refuseAfter}}, .recordSent = true});
        out.emplace(nullptr);
        out->SetUsing(true);
        ASSERT_EQ(out->OpenResult(), MMSYSERR_NOERROR);
        send.emplace(*out, remaining);
        ASSERT_TRUE(send->Claim());
        const Bytes dump = miditest::SysExOfLength(Length);
        std::copy(dump.begin(), dump.end(), send->Copy().begin());
    }

    // Ticks until the send ends, at most Ticks times; the last step.
    TPacedStep TickUntilTheEnd(int ticks = Length) {
        TPacedStep step = TPacedStep::More;
        for (int tick = 0; step == TPacedStep::More && tick < ticks; ++tick)
            step = send->Tick();
        return step;
    }

    std::optional<mmtest::ScopedDeviceTable> devices;
    std::optional<TMidiOut> out;
    std::atomic<int> remaining{-1};
    std::optional<TDumpSend> send;
};

TEST_F(DumpSendTest, AFastSendIsOneBlock) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(send->Start(Length, false), TSendStart::Ended);
    EXPECT_FALSE(send->Running());
    EXPECT_EQ(send->Outcome().kind, TSendEnd::TKind::Done);
    EXPECT_EQ(send->Outcome().sent, Length);
    ASSERT_EQ(mmtest::SentTo(0).size(), 1u);
    EXPECT_EQ(mmtest::SentTo(0)[0].bytes, miditest::SysExOfLength(Length));
}

// Claimed from the start to the tick after which the timer has stopped, so
// that a new send cannot enable a timer its last tick is about to stop.
TEST_F(DumpSendTest, APacedSendIsDoneAfterItsLastTickAndOnlyThenFree) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(send->Start(Length, true), TSendStart::Paused);
    EXPECT_EQ(remaining, Length - HeadBlockLength);
    EXPECT_FALSE(send->Claim());
    ASSERT_TRUE(send->EndPause());
    EXPECT_EQ(TickUntilTheEnd(), TPacedStep::Last);
    EXPECT_EQ(send->Outcome().kind, TSendEnd::TKind::Done);
    EXPECT_EQ(send->Outcome().sent, Length);
    EXPECT_TRUE(send->Running());
    send->Finish();
    EXPECT_TRUE(send->Claim());
    Bytes wire;
    for (const auto& block : mmtest::SentTo(0))
        wire.insert(wire.end(), block.bytes.begin(), block.bytes.end());
    EXPECT_EQ(wire, miditest::SysExOfLength(Length));
}

// A stop in the pause, at a tick or between ticks ends the send where it was:
// nothing more goes out.
TEST_F(DumpSendTest, AStopEndsItWhereItWas) {
    struct Row {
        const char* when;
        int ticksBefore; // -1: in the pause
        bool byTick;     // the next tick stops it, else StopHere
    };
    for (const Row row : {Row{"in the pause", -1, true}, Row{"at a tick", 3, true},
                          Row{"between ticks", 2, false}}) {
        SCOPED_TRACE(row.when);
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_EQ(send->Start(Length, true), TSendStart::Paused);
        int sent = HeadBlockLength;
        if (row.ticksBefore < 0) {
            send->RequestStop();
            EXPECT_FALSE(send->EndPause());
        } else {
            ASSERT_TRUE(send->EndPause());
            for (int tick = 0; tick < row.ticksBefore; ++tick)
                ASSERT_EQ(send->Tick(), TPacedStep::More);
            sent += TickBlockLength * row.ticksBefore;
            if (row.byTick) {
                send->RequestStop();
                EXPECT_EQ(send->Tick(), TPacedStep::Stopped);
                send->Finish();
            } else {
                send->StopHere();
            }
        }
        EXPECT_FALSE(send->Running());
        EXPECT_EQ(send->Outcome().kind, TSendEnd::TKind::Stopped);
        EXPECT_EQ(send->Outcome().sent, sent);
        EXPECT_EQ(remaining, Length - sent);
        EXPECT_EQ(mmtest::SentTo(0).size(),
                  static_cast<std::size_t>(1 + std::max(0, row.ticksBefore)));
    }
}

// A block the port refuses ends the send failed, saying how far it got and why.
TEST_F(DumpSendTest, ABlockThatDoesNotGoOutEndsItFailed) {
    ASSERT_NO_FATAL_FAILURE(Open(3));
    ASSERT_EQ(send->Start(Length, true), TSendStart::Paused);
    ASSERT_TRUE(send->EndPause());
    EXPECT_EQ(TickUntilTheEnd(), TPacedStep::Stopped);
    EXPECT_EQ(send->Outcome().kind, TSendEnd::TKind::Failed);
    EXPECT_EQ(send->Outcome().sent, HeadBlockLength + 2 * TickBlockLength);
    EXPECT_EQ(send->Outcome().why, TMidiOut::TSysExResult::Refused);

    ASSERT_NO_FATAL_FAILURE(Open(0));
    EXPECT_EQ(send->Start(Length, false), TSendStart::Ended);
    EXPECT_EQ(send->Outcome().kind, TSendEnd::TKind::Failed);
    EXPECT_EQ(send->Outcome().sent, 0);
}

} // namespace
