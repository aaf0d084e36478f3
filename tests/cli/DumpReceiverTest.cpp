// Waiting for the device's dump, against a table of emulated devices: the
// reply captured whole, a reply too long for a dump buffer, silence, the
// traffic beside the reply, and a port that goes.

#include "tests/unit/MidiTestSupport.h"

#include "midi/components/MidiIn.h"
#include "tools/velcadi-cli/DumpReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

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

constexpr std::uint8_t Belmic = 0x43;

class DumpReceiver : public testing::Test {
protected:
    void SetUp() override {
        in.SetPort(0);
        in.SetUsing(true);
        ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);
    }

    TReceiveOutcome Wait(std::chrono::milliseconds timeout) {
        return receiver.Wait(
            timeout, watch, [this] { return in.PortGone(); }, notices);
    }

    std::ostringstream notices;
    TInterruptWatch watch;
    mmtest::ScopedDeviceTable devices{{.inputs = {{.name = "In"}}}};
    TMidiIn in{nullptr};
    TDumpReceiver receiver{in};
};

TEST_F(DumpReceiver, TheReplyIsTheFirstDumpCompletedAfterArming) {
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(300, 1))); // before the request: not the reply
    mmtest::DrainInputs();
    receiver.Arm(Belmic);
    const Bytes reply = Dump(2055, 2);
    ASSERT_TRUE(mmtest::InjectInput(0, reply));
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(100, 3))); // after it: ignored

    ASSERT_EQ(Wait(Generous), TReceiveOutcome::Captured);
    EXPECT_EQ(AsBytes(receiver.Dump()), reply);
    EXPECT_EQ(in.Tag, -1) << "the receive count, as the window keeps it";
}

// Damage counted at the input port after Arm touches the reply; damage before does not.
TEST_F(DumpReceiver, TellsOfDamageSinceArming) {
    ASSERT_TRUE(mmtest::InjectDamage(0));
    receiver.Arm(Belmic);
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(300)));
    ASSERT_EQ(Wait(Generous), TReceiveOutcome::Captured);
    EXPECT_FALSE(receiver.Damaged(TReceiveOutcome::Captured));

    receiver.Arm(Belmic);
    const Bytes reply = Dump(300, 1);
    ASSERT_TRUE(mmtest::InjectInput(0, Bytes(reply.begin(), reply.begin() + 100)));
    ASSERT_TRUE(mmtest::InjectDamage(0));
    ASSERT_TRUE(mmtest::InjectInput(0, Bytes(reply.begin() + 100, reply.end())));
    ASSERT_EQ(Wait(Generous), TReceiveOutcome::Captured);
    EXPECT_TRUE(receiver.Damaged(TReceiveOutcome::Captured));
}

// A whole reply followed by a SysEx that a note-on cuts off: the damage is the
// later message's, counted after the reply's last block, and the reply is
// taken, as the window takes it.
TEST_F(DumpReceiver, DamageAfterTheReplyDoesNotSpoilIt) {
    receiver.Arm(Belmic);
    const Bytes reply = Dump(2055);
    Bytes then = reply;
    for (const std::uint8_t byte : {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x0F, 0x90, 0x3C, 0x40})
        then.push_back(byte);
    const DWORD before = in.DamageCount();
    ASSERT_TRUE(mmtest::InjectInput(0, then));
    ASSERT_EQ(Wait(Generous), TReceiveOutcome::Captured);
    mmtest::DrainInputs();
    ASSERT_NE(in.DamageCount(), before) << "the cut-off SysEx counted no damage: nothing tested";
    EXPECT_FALSE(receiver.Damaged(TReceiveOutcome::Captured));
    EXPECT_EQ(AsBytes(receiver.Dump()), reply);
}

TEST_F(DumpReceiver, AReplyLongerThanADumpBufferIsRefused) {
    receiver.Arm(Belmic);
    ASSERT_TRUE(mmtest::InjectInput(0, Dump(SysexBufferSize + 1)));
    EXPECT_EQ(Wait(Generous), TReceiveOutcome::TooLong);
}

// Silence is no reply; a reply that began and was cut off is damage, as a
// reply whose bytes the input counted lost.
TEST_F(DumpReceiver, SilenceIsNoReplyAndAReplyCutOffIsDamage) {
    receiver.Arm(Belmic);
    EXPECT_EQ(Wait(50ms), TReceiveOutcome::NoReply);
    EXPECT_FALSE(receiver.Damaged(TReceiveOutcome::NoReply));

    receiver.Arm(Belmic);
    Bytes cut = Dump(2055);
    cut.resize(1000);
    ASSERT_TRUE(mmtest::InjectInput(0, cut));
    EXPECT_EQ(Wait(50ms), TReceiveOutcome::NoReply);
    EXPECT_TRUE(receiver.Damaged(TReceiveOutcome::NoReply));
}

// Another maker's message with a dump's command byte, dumps of no model and
// of another model, and the requested model's announcement: none is taken,
// all but the announcement are told, and the Belmic's dump after them is the
// reply.
TEST_F(DumpReceiver, OnlyTheRequestedModelsDumpIsTheReply) {
    receiver.Arm(Belmic);
    const Bytes foreign{0xF0, 0x41, 0x10, 0x42, 0x43, 0x02, 0x11, 0xF7};
    Bytes noModel = Dump(300);
    noModel[4] = 0x10;
    Bytes corsim = Dump(300);
    corsim[4] = 0x44;
    const Bytes reply = Dump(2055, 5);
    for (const Bytes& message :
         {foreign, noModel, corsim, Bytes{0xF0, 0, 0, 0x7E, 0x43, 0x0F, 0xF7}, reply})
        ASSERT_TRUE(mmtest::InjectInput(0, message));

    ASSERT_EQ(Wait(Generous), TReceiveOutcome::Captured);
    EXPECT_EQ(AsBytes(receiver.Dump()), reply);
    const std::string told = notices.str();
    EXPECT_NE(told.find("ignored a SysEx message of another device (F0 41 10 42 43 02 ...)"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("ignored a SysEx message of another device (F0 00 00 7E 10 02 ...)"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("ignored a Corsim dump: not the reply"), std::string::npos) << told;
    EXPECT_EQ(told.find("Belmic"), std::string::npos) << "the requested model's own news are "
                                                         "not told: "
                                                      << told;
}

// A device that keeps talking, but never the reply, cannot hold the wait
// open: it ends while the chatter goes on, and the chatter is told only so far.
TEST_F(DumpReceiver, AChattyInputDoesNotHoldTheWaitOpen) {
    receiver.Arm(Belmic);
    std::atomic<bool> done{false};
    std::atomic<bool> gaveUp{false};
    std::thread chatter([&] {
        const auto until = std::chrono::steady_clock::now() + Generous;
        while (!done.load()) {
            if (std::chrono::steady_clock::now() > until) {
                gaveUp = true;
                return;
            }
            (void)mmtest::InjectInput(0, {0xF0, 0x41, 0x10, 0x42, 0x11, 0x02, 0xF7});
            (void)mmtest::InjectInput(0, {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x0F, 0xF7});
            std::this_thread::sleep_for(2ms);
        }
    });
    const TReceiveOutcome outcome = Wait(200ms);
    done = true;
    chatter.join();
    EXPECT_EQ(outcome, TReceiveOutcome::NoReply);
    EXPECT_FALSE(gaveUp.load()) << "the wait lasted as long as the chatter";
    const std::string told = notices.str();
    EXPECT_NE(told.find("further messages that are not the reply are ignored unsaid"),
              std::string::npos)
        << told;
    std::size_t lines = 0;
    for (const char c : told)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, static_cast<std::size_t>(TDumpReceiver::MaxNotices) + 1) << told;
}

// A port that goes ends the wait at once, whatever the timeout.
TEST_F(DumpReceiver, APortThatGoesEndsTheWait) {
    receiver.Arm(Belmic);
    std::thread vanish([] { (void)mmtest::VanishInput(0); });
    const TReceiveOutcome outcome = Wait(Generous);
    vanish.join();
    EXPECT_EQ(outcome, TReceiveOutcome::PortLost);
}

} // namespace
