// velcadi-cli sending through PipeWire's bridge of the sequencer, as for a
// user whose Velcadi cannot open the sequencer itself: it then lists the
// bridge's ports, and a dump sent to one must come out of the device's raw
// MIDI side exactly as it is, or be refused with nothing sent.

#include "tests/alsa/PipeWireBridge.h"
#include "tests/alsa/RawMidi.h"

#include "midi/backends/jack/JackBridgePorts.h"
#include "midi/components/MidiOut.h"
#include "tests/cli/CliProcess.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace velcadi::test {
namespace {

using clitest::CliResult;
using clitest::RunCli;
using pwbridge::PipeWireBridge;
using pwbridge::ScopedEnv;
using pwbridge::Version;
namespace fs = std::filesystem;

// The sequencer port of the VM's first virtual raw MIDI device, the raw
// device behind it, and the bridge's port of it as each version names it.
constexpr const char* SequencerPort = "Virtual Raw MIDI:VirMIDI 0-0";
constexpr const char* RawDevice = "hw:0,0";
constexpr const char* Bridge03Port = "Midi-Bridge:Virtual MIDI Card 1:(playback_0) VirMIDI 0-0";
constexpr const char* Bridge14Port = "Midi-Bridge:Virtual Raw MIDI 0-0VirMIDI 0-0 (playback)";
constexpr std::size_t BelmicBytes = 2055;
// Sent through the sequencer once velcadi-cli has ended: whatever the send put
// out has come out of the raw device before it.
constexpr std::uint8_t MarkStatus = 0x80;
constexpr std::uint8_t MarkNote = 0x3C;
constexpr std::uint8_t MarkVelocity = 0x40;
const std::vector<std::uint8_t> Mark = {MarkStatus, MarkNote, MarkVelocity};

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PipeWireBridgeSend : public PipeWireBridge {
protected:
    void SetUp() override {
        PipeWireBridge::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // An empty configuration defines no sequencer: velcadi-cli cannot open
        // it, while this process keeps its own.
        std::ofstream empty(noSequencer_);
        UseAlsaBackend();
    }

    CliResult RunWithoutSequencer(std::vector<std::string> args) {
        const ScopedEnv hidden("ALSA_CONFIG_PATH", noSequencer_.string());
        return RunCli(std::move(args));
    }

    // Puts the mark on the device's sequencer port.
    void SendMark() {
        TMidiOut out(nullptr);
        const int device = DeviceNumber(out, SequencerPort);
        ASSERT_GE(device, 0) << ::testing::PrintToString(DeviceNames(out));
        out.SetPort(device);
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
        out.Put(static_cast<char>(MarkStatus), MarkNote, MarkVelocity);
    }

    const fs::path noSequencer_ = dir_ / "no-sequencer.conf";
};

// A paced send is refused; a fast one of a real dump arrives byte for byte
// or is refused. A send that ends well while less, more or other bytes come
// out is the fault this looks for.
TEST_P(PipeWireBridgeSend, DumpArrivesExactOrIsRefused) {
    const std::string port = GetParam() == Version::Installed ? Bridge03Port : Bridge14Port;
    const CliResult ports = RunWithoutSequencer({"ports"});
    ASSERT_EQ(ports.exitCode, 0) << ports.err;
    ASSERT_THAT(ports.out, ::testing::HasSubstr(midi::jack::BridgePortName(port))) << ports.out;

    const fs::path belmic = fs::path(__FILE__).parent_path() / "../../resources/belmic.syx";
    const std::vector<std::uint8_t> dump = ReadFile(belmic);
    ASSERT_EQ(dump.size(), BelmicBytes) << belmic;

    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "paced");
        RawMidiReader raw(RawDevice);
        ASSERT_TRUE(raw.Ready()) << RawDevice << ": " << raw.Error();
        std::vector<std::string> args = {"send", "--out", port, belmic.string()};
        if (fast) {
            args.push_back("--fast");
        }
        const CliResult sent = RunWithoutSequencer(args);
        ASSERT_TRUE(sent.exitCode.has_value()) << sent.err;
        std::vector<std::uint8_t> expected;
        if (fast && *sent.exitCode == 0) {
            expected = dump;
        } else {
            EXPECT_EQ(*sent.exitCode, pwbridge::ExitSendRefused) << sent.err;
        }
        expected.insert(expected.end(), Mark.begin(), Mark.end());
        ASSERT_NO_FATAL_FAILURE(SendMark());
        const std::vector<std::uint8_t> arrived = raw.WaitFor(expected.size());
        EXPECT_EQ(arrived.size(), expected.size()) << "exit " << *sent.exitCode << ": " << sent.err;
        EXPECT_EQ(arrived, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PipeWireBridgeSend,
                         ::testing::Values(Version::Installed, Version::PipeWire14));

} // namespace
} // namespace velcadi::test
