// velcadi-cli as a user runs it against the korbane-emulator program on a
// private JACK server (jackd, or PipeWire in the pipewire stage): what it says
// of the server, what it sends or refuses as the server carries a SysEx, and
// two runs of it at once on one server, each with a device of its own.

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/ByteFiles.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiProbes.h"
#include "tests/support/PortProbes.h"
#include "tests/support/TempFolder.h"
#include "tools/velcadi-cli/ExitCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

namespace velcadi::test {
namespace {

namespace fs = std::filesystem;
namespace k = velcadi::korbane;
using clitest::CliProcess;
using clitest::CliResult;
using clitest::RunCli;
using midi::emulated::KorbaneDevice;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr int ExitOk = static_cast<int>(TExitCode::Ok);
constexpr int ExitUncarried = static_cast<int>(TExitCode::Uncarried);
constexpr const char* Uncarried = "velcadi-cli: the port cannot carry";
// How long what a refused send might have put out takes to reach the log.
constexpr auto RefusedBound = 2s;
// Rounds of two requests at once: a collision of the two programs' clients
// shows in the first; more rounds meet the server in other states.
constexpr int TogetherRounds = 3;

bool InPieces() {
    return midi::jack::LoadedJackServer().CarriesSysExInPieces();
}

std::string Server() {
    return midi::jack::LoadedJackServer().Describe();
}

class CliOverJack : public testing::Test {
protected:
    void SetUp() override {
        VELCADI_NEED_JACK_SERVER("no JACK server to test against");
        ASSERT_FALSE(dir_.empty());
        // velcadi-cli's JACK clients are named "Velcadi" and "Velcadi in":
        // one test process at a time (see ClientNameLock).
        ASSERT_TRUE(cliName_.Held());
        // The long period of desktops: the requests here are not about xruns.
        server_ = std::make_unique<JackServer>(JackServerOptions{.period = 1024});
        ASSERT_TRUE(server_->Running()) << server_->Error();
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& emulator : emulators_)
                std::cerr << "korbane-emulator said:\n" << emulator->Output() << '\n';
            if (server_)
                std::cerr << server_->FailureReport();
        }
        emulators_.clear();
        server_.reset();
    }

    EmulatorProcess& StartEmulator() {
        emulators_.push_back(std::make_unique<EmulatorProcess>(*server_, VELCADI_KORBANE_EMULATOR));
        EXPECT_TRUE(emulators_.back()->Running()) << emulators_.back()->Output();
        return *emulators_.back();
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // Whether the emulator logs `message` after its first `before` entries,
    // within HangGuard (verify's dump request follows its dump).
    static bool Logs(const EmulatorProcess& emulator, const Bytes& message, std::size_t before) {
        const auto since = [&](const std::vector<EmulatorProcess::Message>& messages) {
            return messages.size() > before &&
                   std::find(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end(),
                             message) != messages.end();
        };
        return since(emulator.WaitForLog(since));
    }

    const ClientNameLock cliName_{"Velcadi"};
    std::unique_ptr<JackServer> server_;
    std::vector<std::unique_ptr<EmulatorProcess>> emulators_;
    TempFolder folder_{"velcadi-cli-jack"};
    const fs::path dir_ = folder_.Path();
};

// `ports` names the server. A fast send and a fast verify of a dump go
// out as one event everywhere. A paced send and verify, and a fast send of
// the largest dump (longer than an event), go out where the server carries
// a SysEx in pieces; where it takes one only whole (PipeWire 1.x) they are
// refused with status 12 before anything goes out.
TEST_F(CliOverJack, SendsWhatThePortCarriesAndRefusesTheRestBeforeAnythingGoesOut) {
    EmulatorProcess& emulator = StartEmulator();
    ASSERT_TRUE(emulator.Running());
    const Bytes factory = KorbaneDevice::FactoryDump(k::ModelBelmic);
    Bytes changed = factory;
    changed[100] = 0x55;
    WriteBytes(Path("changed.syx"), changed);
    const Bytes largest = KorbaneDump(k::ModelBelmic, k::MaxDumpLength);
    WriteBytes(Path("largest.syx"), largest);

    const CliResult ports = RunCli({"ports"});
    ASSERT_EQ(ports.exitCode, ExitOk) << ports.err;
    EXPECT_NE(ports.out.find("JACK server: " + Server()), std::string::npos) << ports.out;
    EXPECT_NE(ports.out.find("  " + emulator.InputPort() + "\n"), std::string::npos) << ports.out;

    struct Row {
        std::vector<std::string> args;
        bool paced;
        const Bytes* dump;
    };
    const std::string out = emulator.InputPort();
    const std::string in = emulator.OutputPort();
    const std::vector<Row> rows{
        {{"send", "--out", out, "--fast", Path("changed.syx")}, false, &changed},
        {{"send", "--out", out, "--speed", "1000", Path("changed.syx")}, true, &changed},
        {{"verify", "--out", out, "--in", in, "--fast", Path("changed.syx")}, false, &changed},
        {{"verify", "--out", out, "--in", in, "--speed", "1000", Path("changed.syx")},
         true,
         &changed},
        {{"send", "--out", out, "--fast", Path("largest.syx")}, false, &largest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const bool carried = InPieces() || (!row.paced && row.dump->size() <= k::DumpLength);
        const std::size_t before = emulator.Logged().size();
        const CliResult result = RunCli(row.args);
        if (carried) {
            EXPECT_EQ(result.exitCode, ExitOk) << Server() << ": " << result.err;
            EXPECT_TRUE(Logs(emulator, *row.dump, before)) << "the dump did not reach the device";
            continue;
        }
        EXPECT_EQ(result.exitCode, ExitUncarried) << Server() << ": " << result.err;
        EXPECT_EQ(result.err.rfind(Uncarried, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        std::this_thread::sleep_for(RefusedBound);
        EXPECT_EQ(emulator.Logged().size(), before) << "something of a refused send went out";
    }
}

// Two velcadi-cli requests started together on one server, each to a
// device of its own: the second program's clients get names of their own
// from the server, and both end with the exact dump.
TEST_F(CliOverJack, TwoRequestsAtOnceOnOneServerBothGetTheExactDump) {
    EmulatorProcess& first = StartEmulator();
    EmulatorProcess& second = StartEmulator();
    ASSERT_TRUE(first.Running() && second.Running());
    const Bytes factory = KorbaneDevice::FactoryDump(k::ModelBelmic);
    const auto request = [&](const EmulatorProcess& device, const fs::path& file) {
        return std::vector<std::string>{"request",
                                        "--out",
                                        device.InputPort(),
                                        "--in",
                                        device.OutputPort(),
                                        "--model",
                                        "belmic",
                                        "-o",
                                        file.string(),
                                        "--timeout",
                                        "5"};
    };
    for (int round = 0; round < TogetherRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path one = Path("first-" + std::to_string(round) + ".syx");
        const fs::path two = Path("second-" + std::to_string(round) + ".syx");
        CliProcess a(request(first, one));
        CliProcess b(request(second, two));
        ASSERT_TRUE(a.Started() && b.Started());
        const auto aEnded = a.Wait();
        const auto bEnded = b.Wait();
        EXPECT_EQ(aEnded, ExitOk) << Server() << ": " << a.Stderr();
        EXPECT_EQ(bEnded, ExitOk) << Server() << ": " << b.Stderr();
        EXPECT_EQ(ReadBytes(one), factory);
        EXPECT_EQ(ReadBytes(two), factory);
        if (HasFailure())
            break;
    }
}

} // namespace
} // namespace velcadi::test
