// Velcadi's ports, through the multimedia services and the ALSA backend, with
// the korbane-emulator program as a client of the kernel's sequencer.

#include "tests/alsa/AlsaEndToEnd.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/components/MidiOut.h"

#include <gmock/gmock.h>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;
using midi::emulated::KorbaneDevice;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;

Bytes ShortMessage(std::uint8_t model, std::uint8_t command) {
    const auto message = k::ShortMessage(model, command);
    return {message.begin(), message.end()};
}

void Send(TMidiOut& out, Bytes bytes) {
    out.SysEx(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Both ports of a test opened on the emulator's, by the names a user picks.
struct OpenPorts {
    TMidiOut out{nullptr};
    TMidiIn in{nullptr};
    SysExBlocks received;

    void Open(const EmulatorProcess& emulator) {
        const int output = DeviceNumber(out, emulator.InputPort());
        const int input = DeviceNumber(in, emulator.OutputPort());
        ASSERT_GE(output, 0) << ::testing::PrintToString(DeviceNames(out));
        ASSERT_GE(input, 0) << ::testing::PrintToString(DeviceNames(in));
        received.Bind(in);
        in.SetPort(input);
        in.SetUsing(true);
        ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);
        out.SetPort(output);
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
    }
};

using EmulatorOverAlsa = AlsaEndToEnd;

// The emulator announces itself when Velcadi's input connects, and answers a
// request at the wire rate with the whole dump, handed over in 128-byte blocks.
TEST_F(EmulatorOverAlsa, AnswersARequestWithTheWholeDump) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator({"--wire-rate", "--model", "Dalvex"}));
    UseAlsaBackend();
    OpenPorts ports;
    ASSERT_NO_FATAL_FAILURE(ports.Open(*emulator_));
    EXPECT_THAT(Messages(ports.received.WaitForMessages(1)),
                ElementsAre(ShortMessage(k::ModelDalvex, k::CommandDetected)));

    ports.received.Clear();
    Send(ports.out, ShortMessage(k::ModelBelmic, k::CommandDumpRequest));
    const auto blocks = ports.received.WaitForMessages(1);

    const Bytes dump = KorbaneDevice::FactoryDump(k::ModelBelmic);
    EXPECT_THAT(Messages(blocks), ElementsAre(dump));
    ASSERT_THAT(blocks, SizeIs(17));
    EXPECT_THAT(std::vector(blocks.begin(), blocks.end() - 1), Each(SizeIs(128)));
    EXPECT_EQ(ports.in.DamageCount(), 0u);
}

// A fast send of the largest dump arrives whole; the emulator keeps it and
// answers the next request with it.
TEST_F(EmulatorOverAlsa, LargestFastSendArrivesWholeAndIsKept) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator());
    UseAlsaBackend();
    OpenPorts ports;
    ASSERT_NO_FATAL_FAILURE(ports.Open(*emulator_));

    const Bytes dump = KorbaneDump(k::ModelBelmic, k::MaxDumpLength);
    Send(ports.out, dump);
    const auto logged = emulator_->WaitForLog([&](const auto& messages) {
        return !messages.empty() && messages.back().size() >= dump.size();
    });
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), dump);

    ports.received.WaitForMessages(1); // the announcement
    ports.received.Clear();
    Send(ports.out, ShortMessage(k::ModelBelmic, k::CommandDumpRequest));
    EXPECT_THAT(Messages(ports.received.WaitForMessages(1)), ElementsAre(dump));
    EXPECT_EQ(ports.in.DamageCount(), 0u);
}

} // namespace
} // namespace velcadi::test
