#include "MidiTestSupport.h"

#include "midi/components/CloseRetry.h"
#include "midi/components/MidiOut.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace velcadi;
using namespace std::chrono_literals;
using miditest::Bytes;
using Kind = mmtest::SentRecord::Kind;
using Result = TMidiOut::TSysExResult;

class MidiOut : public testing::Test {
protected:
    mmtest::ScopedDeviceTable devices{{
        .outputs = {{.name = "Out"},
                    {.name = "Stalls", .send = mmtest::SendMode::Stall},
                    {.name = "Refuses", .send = mmtest::SendMode::Refuse},
                    {.name = "Gives up", .send = mmtest::SendMode::GiveUp}},
    }};
    TMidiOut out{nullptr};

    void Open(int port) {
        out.SetPort(port);
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
    }
};

TEST_F(MidiOut, PutPacksStatusAndDataIntoOneShortMessage) {
    Open(0);
    out.Put(static_cast<char>(0x90), 0x3C, 0x64);
    const auto sent = mmtest::SentTo(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x64})); // the word 0x00643C90
    EXPECT_EQ(sent[0].kind, Kind::Short);
}

TEST_F(MidiOut, SendsSysExOfThreeBytesOrMoreUnchanged) {
    Open(0);
    Bytes message{0xF0, 0x7E, 0xF7, 0x55};
    auto* data = reinterpret_cast<char*>(message.data());
    for (const int length : {-1, 0, 1, 2}) {
        out.SysEx(data, length);
        EXPECT_EQ(out.LastSysEx(), Result::NotSent) << length;
    }
    EXPECT_TRUE(mmtest::SentTo(0).empty());

    out.SysEx(data, 3);
    EXPECT_EQ(out.LastSysEx(), Result::Sent);
    EXPECT_TRUE(out.LastSysExSent());
    const auto sent = mmtest::SentTo(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0xF0, 0x7E, 0xF7}));
    EXPECT_EQ(sent[0].kind, Kind::Long);
}

TEST_F(MidiOut, SendsNothingWhileClosed) {
    Bytes message{0xF0, 0x7E, 0xF7};
    out.Put(static_cast<char>(0x90), 0x3C, 0x64);
    out.Reset();
    out.SysEx(reinterpret_cast<char*>(message.data()), 3);
    EXPECT_EQ(out.LastSysEx(), Result::NotSent);
    EXPECT_TRUE(mmtest::SentTo(0).empty());
}

// Each way a block can fail to go out is told apart, and the port is free after it.
TEST_F(MidiOut, SysExReturnsWhenTheDeviceNeverFinishesRefusesOrGivesUp) {
    Bytes message{0xF0, 0x7E, 0x01, 0xF7};
    const std::vector<std::pair<int, Result>> rows{
        {1, Result::TimedOut}, {2, Result::Refused}, {3, Result::Lost}};
    for (const auto& [port, result] : rows) {
        SCOPED_TRACE(port);
        Open(port);
        // The stalling device is waited for this long: no need for the whole second.
        out.SetSysExGrace(port == 1 ? std::chrono::milliseconds{20} : TMidiOut::DefaultSysExGrace);
        out.SysEx(reinterpret_cast<char*>(message.data()), 4);
        EXPECT_EQ(out.LastSysEx(), result);
        // The header was let go: the device closes at once, with nothing pending.
        out.SetUsing(false);
        EXPECT_EQ(out.CloseResult(), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(mmtest::SentTo(1).size(), 1u); // taken, never finished
    EXPECT_TRUE(mmtest::SentTo(2).empty());  // refused
    EXPECT_EQ(mmtest::SentTo(3).size(), 1u); // taken, given up

    Open(0); // a later block that goes out is Sent again
    out.SysEx(reinterpret_cast<char*>(message.data()), 4);
    EXPECT_EQ(out.LastSysEx(), Result::Sent);
}

TEST_F(MidiOut, ACloseWaitsForASysExInProgressOnAnotherThread) {
    Open(1);
    // Long enough that the send's own limit outlasts the close's retries on 65:
    // only a close that waits for the send finds the device free.
    Bytes message = miditest::SysExOfLength(5000);
    std::thread timerThread([&] { out.SysEx(reinterpret_cast<char*>(message.data()), 5000); });
    while (mmtest::SentTo(1).empty()) // the block is at the device
        std::this_thread::yield();

    out.SetUsing(false);
    EXPECT_EQ(out.CloseResult(), MMSYSERR_NOERROR);
    timerThread.join();
}

TEST(CloseRetry, TriesAgainWhileStillPlayingAndGivesUpInTheEnd) {
    int calls = 0;
    const auto busyThrice = [&] { return ++calls <= 3 ? MIDIERR_STILLPLAYING : MMSYSERR_NOERROR; };
    EXPECT_EQ(midi::CloseRetryingWhileStillPlaying(busyThrice, 0ms, 1h), MMSYSERR_NOERROR);
    EXPECT_EQ(calls, 4);

    const auto alwaysBusy = [] { return MIDIERR_STILLPLAYING; };
    EXPECT_EQ(midi::CloseRetryingWhileStillPlaying(alwaysBusy, 1ms, 10ms), MIDIERR_STILLPLAYING);

    calls = 0;
    const auto fails = [&] { return ++calls, MMSYSERR_INVALHANDLE; };
    EXPECT_EQ(midi::CloseRetryingWhileStillPlaying(fails, 0ms, 1h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(calls, 1);
}

} // namespace
