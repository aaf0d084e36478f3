// The kernel's virtual raw MIDI ports (snd-virmidi) stand in for hardware: each
// is a sequencer port of a kernel client with a raw MIDI device behind it
// (VirMIDI C-D is hw:C,D), whose one-page buffer drops what it cannot hold, and
// what is written to the raw device reaches the sequencer in SysEx events of at
// most 256 bytes, as from a USB MIDI interface.

#include "tests/alsa/AlsaEndToEnd.h"
#include "tests/alsa/RawMidi.h"

#include "app/PacedSend.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/PortNames.h"
#include "midi/components/MidiOut.h"

#include <gmock/gmock.h>

#include <atomic>
#include <set>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::SizeIs;

// Where the VM's snd-virmidi card (card 0) puts its first two devices, by the
// names a user sees and the raw devices behind them.
constexpr const char* OutPort = "Virtual Raw MIDI:VirMIDI 0-0";
constexpr const char* OutRawDevice = "hw:0,0";
constexpr const char* InPort = "Virtual Raw MIDI:VirMIDI 0-1";
constexpr const char* InRawDevice = "hw:0,1";
constexpr std::size_t HardwareEventBytes = 256;

enum class Pace { Fast, Paced };

void PrintTo(Pace pace, std::ostream* out) {
    *out << (pace == Pace::Fast ? "Fast" : "Paced");
}

class Virmidi : public AlsaEndToEnd {
protected:
    void SetUp() override {
        AlsaEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        UseAlsaBackend();
    }
};

class VirmidiSend : public Virmidi, public ::testing::WithParamInterface<Pace> {};

// Every port is listed as `aconnect -l` shows it: "client:port", the client's
// name cut after a whole word to fit 31 bytes, every name its own.
TEST_F(Virmidi, PortsAreListedAsTheSequencerShowsThem) {
    const TMidiOut out(nullptr);
    const TMidiIn in(nullptr);
    for (const auto& names : {DeviceNames(out), DeviceNames(in)}) {
        EXPECT_THAT(names,
                    IsSupersetOf({"Midi Through Port-0", OutPort, InPort,
                                  "Virtual Raw MIDI:VirMIDI 0-2", "Virtual Raw MIDI:VirMIDI 0-3"}));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
        for (const auto& name : names) {
            EXPECT_LE(name.size(), midi::PortNameChars) << name;
        }
    }
}

// The largest dump through TMidiOut, as one block or paced as the window and
// velcadi-cli send it, comes out of the raw device whole, and the kernel's
// buffer in front of it never overflows.
TEST_P(VirmidiSend, LargestDumpComesOutOfTheRawDeviceWhole) {
    RawMidiReader raw(OutRawDevice);
    ASSERT_TRUE(raw.Ready()) << OutRawDevice << ": " << raw.Error();
    TMidiOut out(nullptr);
    const int device = DeviceNumber(out, OutPort);
    ASSERT_GE(device, 0) << ::testing::PrintToString(DeviceNames(out));
    out.SetPort(device);
    out.SetUsing(true);
    ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);

    Bytes dump = KorbaneDump(k::ModelBelmic, k::MaxDumpLength);
    char* data = reinterpret_cast<char*>(dump.data());
    const int length = static_cast<int>(dump.size());
    if (GetParam() == Pace::Fast) {
        out.SysEx(data, length);
    } else {
        // The steps of the paced send, one after the other: the port's own
        // pace is what is tested here, not the tempo timer's.
        int position = 0;
        std::atomic<int> remaining{0};
        ASSERT_TRUE(SendPacedHead(out, data, length, position, remaining));
        TPacedStep step = TPacedStep::More;
        while (step == TPacedStep::More)
            step = SendPacedTick(out, data, position, remaining);
        ASSERT_EQ(step, TPacedStep::Last);
    }
    EXPECT_EQ(raw.WaitFor(dump.size()), dump);
    EXPECT_EQ(raw.Overruns(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Virmidi, VirmidiSend, ::testing::Values(Pace::Fast, Pace::Paced),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// The largest dump written to the raw device arrives whole, through the
// backend in events of at most 256 bytes and through TMidiIn in its buffers,
// with no damage reported.
TEST_F(Virmidi, LargestDumpFromTheRawDeviceArrivesWhole) {
    auto backend = midi::MakeAlsaBackend(VelcadiClient() + "-direct");
    CollectingSink sink;
    MMRESULT result = MMSYSERR_ERROR;
    const auto names = backend->InputNames();
    const auto direct = backend->OpenInput(
        static_cast<std::size_t>(std::find(names.begin(), names.end(), InPort) - names.begin()),
        sink, result);
    ASSERT_EQ(result, MMSYSERR_NOERROR);

    TMidiIn in(nullptr);
    SysExBlocks received;
    received.Bind(in);
    const int device = DeviceNumber(in, InPort);
    ASSERT_GE(device, 0) << ::testing::PrintToString(DeviceNames(in));
    in.SetPort(device);
    in.SetUsing(true);
    ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);

    RawMidiWriter raw(InRawDevice);
    ASSERT_TRUE(raw.Ready()) << InRawDevice << ": " << raw.Error();
    const Bytes dump = KorbaneDump(k::ModelCorsim, k::MaxDumpLength);
    ASSERT_TRUE(raw.Write(dump)) << raw.Error();

    const auto blocks = received.WaitForMessages(1);
    EXPECT_THAT(Messages(blocks), ElementsAre(dump));
    EXPECT_THAT(blocks, Each(SizeIs(::testing::Le(TMidiIn::SysExBufferLength))));
    EXPECT_EQ(in.DamageCount(), 0u);

    EXPECT_EQ(sink.WaitFor(dump.size()), dump);
    EXPECT_THAT(sink.Pieces(), Each(SizeIs(::testing::Le(HardwareEventBytes))));
    EXPECT_EQ(sink.Damage(), 0u);
}

} // namespace
} // namespace velcadi::test
