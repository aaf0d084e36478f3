// Waiting for the device's dump, against a table of emulated devices: the
// reply captured whole, a reply too long for a dump buffer, and silence.

#include "tests/unit/MidiTestSupport.h"

#include "midi/components/MidiIn.h"
#include "tools/velcadi-cli/DumpReceiver.h"

#include <gtest/gtest.h>

namespace {

using namespace velcadi;
using namespace std::chrono_literals;
using miditest::Bytes;

// Only keeps a broken test from hanging.
constexpr std::chrono::milliseconds Generous = 20s;

// F0 00 00 7E 43 02, data, F7: `length` bytes, data from `seed` on.
Bytes Dump(std::size_t length, std::uint8_t seed = 0) {
    Bytes dump{0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02};
    while (dump.size() < length - 1)
        dump.push_back(static_cast<std::uint8_t>((seed + dump.size()) % 0x80));
    dump.push_back(0xF7);
    return dump;
}

Bytes AsBytes(std::span<const char> data) {
    return Bytes(data.begin(), data.end());
}

class DumpReceiver : public testing::Test {
protected:
    void SetUp() override {
        in.SetPort(0);
        in.SetUsing(true);
        ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);
    }

    TInterruptWatch watch;
    mmtest::ScopedDeviceTable devices{{.inputs = {{.name = "In"}}}};
    TMidiIn in{nullptr};
    TDumpReceiver receiver{in};
};

TEST_F(DumpReceiver, TheReplyIsTheFirstDumpCompletedAfterArming) {
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(300, 1))); // before the request: not the reply
    mmtest::DrainInputs();
    receiver.Arm();
    const Bytes reply = Dump(2055, 2);
    ASSERT_TRUE(mmtest::InjectInput(0, reply));
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(100, 3))); // after it: ignored

    ASSERT_EQ(receiver.Wait(Generous, watch), TReceiveOutcome::Captured);
    EXPECT_EQ(AsBytes(receiver.Dump()), reply);
    EXPECT_EQ(in.Tag, -1) << "the receive count, as the window keeps it";
}

// Damage counted at the input port after Arm touches the reply; damage before does not.
TEST_F(DumpReceiver, TellsOfDamageSinceArming) {
    ASSERT_TRUE(mmtest::InjectDamage(0));
    receiver.Arm();
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(300)));
    ASSERT_EQ(receiver.Wait(Generous, watch), TReceiveOutcome::Captured);
    EXPECT_FALSE(receiver.Damaged(TReceiveOutcome::Captured));

    receiver.Arm();
    const Bytes reply = Dump(300, 1);
    ASSERT_TRUE(mmtest::InjectInput(0, Bytes(reply.begin(), reply.begin() + 100)));
    ASSERT_TRUE(mmtest::InjectDamage(0));
    ASSERT_TRUE(mmtest::InjectInput(0, Bytes(reply.begin() + 100, reply.end())));
    ASSERT_EQ(receiver.Wait(Generous, watch), TReceiveOutcome::Captured);
    EXPECT_TRUE(receiver.Damaged(TReceiveOutcome::Captured));
}

// A whole reply followed by a SysEx that a note-on cuts off: the damage is the
// later message's, counted after the reply's last block, and the reply is
// taken, as the window takes it.
TEST_F(DumpReceiver, DamageAfterTheReplyDoesNotSpoilIt) {
    receiver.Arm();
    const Bytes reply = Dump(2055);
    Bytes then = reply;
    for (const std::uint8_t byte : {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x0F, 0x90, 0x3C, 0x40})
        then.push_back(byte);
    const DWORD before = in.DamageCount();
    ASSERT_TRUE(mmtest::InjectInput(0, then));
    ASSERT_EQ(receiver.Wait(Generous, watch), TReceiveOutcome::Captured);
    mmtest::DrainInputs();
    ASSERT_NE(in.DamageCount(), before) << "the cut-off SysEx counted no damage: nothing tested";
    EXPECT_FALSE(receiver.Damaged(TReceiveOutcome::Captured));
    EXPECT_EQ(AsBytes(receiver.Dump()), reply);
}

TEST_F(DumpReceiver, AReplyLongerThanADumpBufferIsRefused) {
    receiver.Arm();
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(SysexBufferSize + 1)));
    EXPECT_EQ(receiver.Wait(Generous, watch), TReceiveOutcome::TooLong);
}

TEST_F(DumpReceiver, SilenceOrAReplyCutOffEndsInNoReply) {
    receiver.Arm();
    EXPECT_EQ(receiver.Wait(50ms, watch), TReceiveOutcome::NoReply);

    Bytes cut = Dump(2055);
    cut.resize(1000);
    ASSERT_TRUE(mmtest::InjectInput(0, cut));
    EXPECT_EQ(receiver.Wait(50ms, watch), TReceiveOutcome::NoReply);
}

} // namespace
