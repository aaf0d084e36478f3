// Velcadi's ports, through the multimedia services and the JACK backend, with
// the korbane-emulator program on a real JACK server.

#include "tests/e2e/JackEndToEnd.h"

#include "app/Identity.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "midi/components/MidiOut.h"
#include "tests/unit/WaitFor.h"

#include <gmock/gmock.h>

#include <future>
#include <thread>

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

// Whether the server carries a SysEx in pieces: PipeWire 1.x takes one only
// whole, as one event, and the port refuses a piece or a longer message.
bool InPieces() {
    return midi::jack::LoadedJackServer().CarriesSysExInPieces();
}

// How long what a refused block might have put out takes to reach a peer.
constexpr auto RefusedBound = std::chrono::seconds(2);

// Both ports of a test opened on the emulator's, by name.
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

struct DumpRequestCase {
    const char* name;
    std::vector<std::string> options;
    std::uint8_t announcedModel;
};

void PrintTo(const DumpRequestCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class DumpRequest : public JackEndToEnd, public ::testing::WithParamInterface<DumpRequestCase> {};

// The emulator announces itself when Velcadi's input connects, and answers a
// request for a Belmic dump with the whole dump, handed over in 128-byte blocks.
TEST_P(DumpRequest, AnswersWithTheWholeDumpInBlocksOf128) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(GetParam().options));
    UseJackBackend();
    OpenPorts ports;
    ASSERT_NO_FATAL_FAILURE(ports.Open(*emulator_));
    EXPECT_THAT(Messages(ports.received.WaitForMessages(1)),
                ElementsAre(ShortMessage(GetParam().announcedModel, k::CommandDetected)));

    ports.received.Clear();
    Send(ports.out, ShortMessage(k::ModelBelmic, k::CommandDumpRequest));
    const auto blocks = ports.received.WaitForMessages(1);

    const Bytes dump = KorbaneDevice::FactoryDump(k::ModelBelmic);
    ASSERT_EQ(dump.size(), 2055u);
    EXPECT_THAT(Messages(blocks), ElementsAre(dump));
    ASSERT_THAT(blocks, SizeIs(17));
    EXPECT_THAT(std::vector(blocks.begin(), blocks.end() - 1), Each(SizeIs(128)));
    EXPECT_THAT(blocks.back(), SizeIs(7));
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, DumpRequest,
    ::testing::Values(DumpRequestCase{"Immediate", {"--immediate"}, k::ModelBelmic},
                      DumpRequestCase{
                          "WireRateDalvex", {"--wire-rate", "--model", "Dalvex"}, k::ModelDalvex}),
    [](const auto& info) { return std::string(info.param.name); });

// A fast send of the largest dump arrives whole; the emulator keeps it and
// answers the next request with it. Where the server takes a SysEx only
// whole, the largest dump is longer than an event: it is refused and nothing
// of it goes out, and a dump of the usual length is sent and kept instead.
TEST_F(JackEndToEnd, LargestFastSendArrivesWholeAndIsKept) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator());
    UseJackBackend();
    OpenPorts ports;
    ASSERT_NO_FATAL_FAILURE(ports.Open(*emulator_));

    if (!InPieces()) {
        Send(ports.out, KorbaneDump(k::ModelBelmic, k::MaxDumpLength));
        EXPECT_EQ(ports.out.LastSysEx(), TMidiOut::TSysExResult::Uncarried)
            << midi::jack::LoadedJackServer().Describe();
    }
    const Bytes dump = KorbaneDump(k::ModelBelmic, InPieces() ? k::MaxDumpLength : k::DumpLength);
    Send(ports.out, dump);
    const auto logged = emulator_->WaitForLog([&](const auto& messages) {
        return !messages.empty() && messages.back().size() >= dump.size();
    });
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), dump);
    EXPECT_EQ(logged.size(), 1u) << "more than the dump reached the device";

    ports.received.WaitForMessages(1); // the announcement
    ports.received.Clear();
    Send(ports.out, ShortMessage(k::ModelBelmic, k::CommandDumpRequest));
    EXPECT_THAT(Messages(ports.received.WaitForMessages(1)), ElementsAre(dump));
}

// What TMidiOut hands over block by block goes on the wire as it is: an
// independent monitor on the same output records each block as one event.
// Where the server takes a SysEx only whole, every block of a paced send is
// refused and nothing of them goes out; the dump sent as one block reaches
// the device (and the monitor, in whatever events its server hands it).
TEST_F(JackEndToEnd, HeadAndPiecesReachTheWireAsTheyAre) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator());
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    UseJackBackend();
    OpenPorts ports;
    ASSERT_NO_FATAL_FAILURE(ports.Open(*emulator_));
    ASSERT_TRUE(server_->Connect(VelcadiOutputPort(), monitor_->InputPort()));

    // A dump of 41 bytes as a paced send cuts it: 6, ten times 3, then 5.
    const Bytes dump = KorbaneDump(k::ModelBelmic, 41);
    std::vector<Bytes> blocks = {Bytes(dump.begin(), dump.begin() + 6)};
    for (std::size_t at = 6; at < 36; at += 3) {
        blocks.emplace_back(dump.begin() + static_cast<std::ptrdiff_t>(at),
                            dump.begin() + static_cast<std::ptrdiff_t>(at + 3));
    }
    blocks.emplace_back(dump.begin() + 36, dump.end());
    if (!InPieces()) {
        for (const Bytes& block : blocks) {
            Send(ports.out, block);
            EXPECT_EQ(ports.out.LastSysEx(), TMidiOut::TSysExResult::Uncarried);
        }
        std::this_thread::sleep_for(RefusedBound);
        EXPECT_TRUE(monitor_->Events().empty()) << monitor_->Output();
        EXPECT_TRUE(emulator_->Logged().empty());
        Send(ports.out, dump);
        EXPECT_TRUE(ports.out.LastSysExSent());
        EXPECT_THAT(emulator_->WaitForLog([](const auto& messages) { return !messages.empty(); }),
                    ElementsAre(dump));
        ASSERT_TRUE(monitor_->WaitForBytes(dump.size(), HangGuard)) << monitor_->Output();
        Bytes seen;
        for (const auto& event : monitor_->Events()) {
            seen.insert(seen.end(), event.bytes.begin(), event.bytes.end());
        }
        EXPECT_EQ(seen, dump);
        return;
    }
    for (const Bytes& block : blocks) {
        Send(ports.out, block);
    }

    std::vector<Bytes> events;
    for (const auto& event : monitor_->WaitForEvents(blocks.size())) {
        events.push_back(event.bytes);
    }
    EXPECT_EQ(events, blocks);
    EXPECT_THAT(emulator_->WaitForLog([](const auto& messages) { return !messages.empty(); }),
                ElementsAre(dump));
}

// The server stops while a long paced send is on the wire: the send ends, later
// sends return, the emulator leaves, and the ports close. Where the server
// takes a SysEx only whole, a paced port sends a whole message in one cycle:
// no send stays on the wire, and the server stops once a dump has gone out.
TEST_F(JackEndToEnd, ServerStopEndsASendOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator());
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    UseJackBackend(true); // every port paced: 32999 bytes take over ten seconds
    OpenPorts ports;
    ASSERT_NO_FATAL_FAILURE(ports.Open(*emulator_));
    ASSERT_TRUE(server_->Connect(VelcadiOutputPort(), monitor_->InputPort()));

    auto send = std::async(std::launch::async, [&] {
        Send(ports.out, KorbaneDump(k::ModelBelmic, InPieces() ? k::MaxDumpLength : k::DumpLength));
    });
    monitor_->WaitForEvents(1); // the send is on the wire
    server_->Stop();
    ASSERT_EQ(send.wait_for(HangGuard), std::future_status::ready) << "the send hangs";

    auto later = std::async(std::launch::async, [&] {
        Send(ports.out, KorbaneDump(k::ModelBelmic, k::MaxDumpLength));
        Send(ports.out, ShortMessage(k::ModelBelmic, k::CommandDumpRequest));
    });
    ASSERT_EQ(later.wait_for(HangGuard), std::future_status::ready) << "a later send hangs";

    EXPECT_TRUE(emulator_->Process().WaitForOutput(
        [](const std::string& output) { return output.find("gone away") != std::string::npos; },
        HangGuard));
    // It says so just before it exits: give it the moment to do so.
    EXPECT_TRUE(WaitFor([&] { return !emulator_->Process().Running(); }));
    ports.out.SetUsing(false);
    ports.in.SetUsing(false);
}

// The program's own backends list the real MIDI system's ports first and the
// embedded emulated device last.
TEST_F(JackEndToEnd, PortListsShowRealPortsBeforeTheEmulatedDevice) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator());
    // The registry's JACK client is named "Velcadi": one test process at a time.
    ClientNameLock lock("Velcadi");
    ASSERT_TRUE(lock.Held());
    struct BackToTheRegistry {
        BackToTheRegistry() { mmtest::RemoveBackends(); }
        ~BackToTheRegistry() { mmtest::RemoveBackends(); } // closes the client before the lock goes
    } registry;

    TMidiOut out{nullptr};
    TMidiIn in{nullptr};
    const std::string emulated = "Velcadi Built-in Device";
    EXPECT_THAT(DeviceNames(out), ElementsAre(emulator_->InputPort(), emulated));
    EXPECT_THAT(DeviceNames(in), ElementsAre(emulator_->OutputPort(), emulated));
}

// The program's command line: --help names every option, --version the
// release, and a bad argument is refused with a message that names it, before
// any MIDI system is touched.
TEST(KorbaneEmulatorProgram, HelpVersionAndBadArguments) {
    ChildProcess help({VELCADI_KORBANE_EMULATOR, "--help"});
    help.WaitForOutput([](const std::string&) { return false; }, HangGuard); // until it ends
    for (const char* option : {"--model", "--wire-rate", "--immediate", "--log", "--name", "--jack",
                               "--alsa", "--version", "--change-stored-byte"}) {
        EXPECT_NE(help.Output().find(option), std::string::npos) << option;
    }
    ChildProcess version({VELCADI_KORBANE_EMULATOR, "--version"});
    version.WaitForOutput([](const std::string&) { return false; }, HangGuard);
    EXPECT_EQ(version.Output(), std::string("korbane-emulator (Velcadi) ") + VelcadiVersion + "\n");

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--model", "Elvane"}, "unknown model \"Elvane\""},
        {{"--model", "0x46"}, "unknown model \"0x46\""},
        {{"--model"}, "--model needs a value"},
        {{"--log="}, "--log needs a value"},
        {{"--wire-rate=yes"}, "--wire-rate takes no value"},
        {{"--loud"}, "unknown option \"--loud\""},
        {{"--change-stored-byte", "5"}, "bad offset \"5\""},
        {{"--change-stored-byte", "1e3"}, "bad offset \"1e3\""},
    };
    for (const auto& row : refused) {
        // Plain references, not a structured binding: the lambda below captures it.
        const std::vector<std::string>& arguments = row.first;
        const std::string& message = row.second;
        std::vector<std::string> argv = {VELCADI_KORBANE_EMULATOR};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess program(argv);
        EXPECT_TRUE(program.WaitForOutput(
            [&](const std::string& output) { return output.find(message) != std::string::npos; },
            HangGuard))
            << program.Output();
    }
}

} // namespace
} // namespace velcadi::test
