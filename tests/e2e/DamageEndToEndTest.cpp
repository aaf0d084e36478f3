// velcadi-cli against the korbane-emulator program on a private JACK server
// that loses and doubles data: every outcome is exact or reported, never a
// damaged dump called done and never a failed send called sent.

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/ByteFiles.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/JackServer.h"
#include "tests/support/JackStaller.h"
#include "tests/support/MidiProbes.h"
#include "tests/support/TempFolder.h"
#include "tools/velcadi-cli/ExitCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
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
constexpr int ExitNoReply = static_cast<int>(TExitCode::NoReply);
constexpr int ExitDamaged = static_cast<int>(TExitCode::Damaged);
constexpr int ExitNotSent = static_cast<int>(TExitCode::NotSent);
constexpr int ExitUncarried = static_cast<int>(TExitCode::Uncarried);
constexpr const char* Uncarried = "velcadi-cli: the port cannot carry";

// Whether the server carries a SysEx in pieces: PipeWire 1.x takes one only
// whole, and velcadi-cli refuses a paced send to it before anything goes out.
bool InPieces() {
    return midi::jack::LoadedJackServer().CarriesSysExInPieces();
}

constexpr const char* CliClient = "Velcadi";

// How long a message the CLI has handed over may take to reach the emulator's
// log; a message whose end was lost never does.
constexpr auto LogBound = 5s;
constexpr const char* Missed = "korbane-emulator: missed";

// The end of a long output: its last lines say what happened last.
std::string Tail(const std::string& text) {
    constexpr std::size_t Shown = 4000;
    return text.size() <= Shown ? text : "..." + text.substr(text.size() - Shown);
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The lengths of the logged messages [from, to): what stood between two sends.
std::string Sizes(const std::vector<EmulatorProcess::Message>& logged, std::size_t from,
                  std::size_t to) {
    std::string sizes;
    for (std::size_t at = from; at < to; ++at)
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(logged[at].size()) + " bytes";
    return sizes;
}

// Two threads that keep both cores busy for their lifetime.
class BusyThreads {
public:
    BusyThreads() {
        for (auto& thread : threads_)
            thread = std::thread([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;
    ~BusyThreads() {
        stop_.store(true);
        for (auto& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::array<std::thread, 2> threads_;
};

class DamageEndToEnd : public testing::Test {
protected:
    void Start(JackServerOptions options, std::vector<std::string> emulatorOptions) {
        VELCADI_NEED_JACK_SERVER("no JACK server to test against");
        ASSERT_FALSE(dir_.empty());
        server_ = std::make_unique<JackServer>(options);
        ASSERT_TRUE(server_->Running()) << server_->Error();
        emulator_ = std::make_unique<EmulatorProcess>(*server_, VELCADI_KORBANE_EMULATOR,
                                                      std::move(emulatorOptions));
        ASSERT_TRUE(emulator_->Running()) << emulator_->Output();
    }

    void TearDown() override {
        if (HasFailure() && emulator_)
            std::cerr << "korbane-emulator said:\n" << Tail(emulator_->Output()) << '\n';
        if (HasFailure() && server_)
            std::cerr << server_->FailureReport();
        emulator_.reset();
        server_.reset();
    }

    // velcadi-cli's JACK client is named "Velcadi", and libjack names a
    // client's socket after the client alone: one run on the machine at a time.
    static CliResult RunNamedCli(std::vector<std::string> args) {
        const ClientNameLock cliName(CliClient);
        EXPECT_TRUE(cliName.Held());
        return RunCli(std::move(args));
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    std::vector<std::string> Request(const fs::path& file) const {
        return {"request",
                "--out",
                emulator_->InputPort(),
                "--in",
                emulator_->OutputPort(),
                "--model",
                "belmic",
                "-o",
                file,
                "--timeout",
                "3"};
    }

    // Whether the emulator logs `message` as its latest, after the `before`
    // messages it had logged, within LogBound.
    bool LogsNext(const Bytes& message, std::size_t before) const {
        const auto deadline = std::chrono::steady_clock::now() + LogBound;
        for (;;) {
            const auto logged = emulator_->Logged();
            if (logged.size() > before && logged.back() == message)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    std::unique_ptr<JackServer> server_;
    std::unique_ptr<EmulatorProcess> emulator_;
    TempFolder folder_{"velcadi-damage"};
    const fs::path dir_ = folder_.Path();
};

// The server reports xruns all through the request: each reply may be
// damaged, so the CLI asks three times in all, then gives up with status 10
// and writes no file.
TEST_F(DamageEndToEnd, ARequestDamagedEveryTimeEndsWithStatus10AndNoFile) {
    if (midi::jack::LoadedJackServer().pipewire) {
        GTEST_SKIP()
            << midi::jack::LoadedJackServer().Describe()
            << ": a client that holds up the graph brings no xrun callback there (PipeWire "
               "reports its driver's xruns, not a late client's), so no reply is damaged; "
               "the test needs JACK2's xrun reporting";
    }
    ASSERT_NO_FATAL_FAILURE(Start({}, {"--wire-rate"}));
    JackStaller staller;
    ASSERT_TRUE(staller.Running());
    staller.Stall(true);

    const CliResult result = RunNamedCli(Request(Path("backup.syx")));
    staller.Stall(false);
    EXPECT_GT(staller.XRuns(), 0) << "the server reported no xrun: nothing was tested";
    EXPECT_EQ(result.exitCode, ExitDamaged) << result.err;
    EXPECT_NE(result.err.find("asking the Belmic again (2 of 3)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("asking the Belmic again (3 of 3)"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("velcadi-cli: the dump arrived damaged 3 times"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(Path("backup.syx")));
    EXPECT_EQ(result.out, "");
}

// The device goes away in the middle of a paced send: the send stops at the
// first block its port refuses and says how far it got, with status 11.
// Where the server takes a SysEx only whole there is no paced send to stop:
// it is refused with status 12 before anything goes out.
TEST_F(DamageEndToEnd, ADeviceThatVanishesMidSendEndsItWithStatus11) {
    ASSERT_NO_FATAL_FAILURE(Start({}, {}));
    WriteBytes(Path("belmic.syx"), KorbaneDevice::FactoryDump(k::ModelBelmic));
    const ClientNameLock cliName(CliClient);
    ASSERT_TRUE(cliName.Held());
    if (!InPieces()) {
        const CliResult refused =
            RunCli({"send", "--out", emulator_->InputPort(), "--speed", "300", Path("belmic.syx")});
        EXPECT_EQ(refused.exitCode, ExitUncarried) << refused.err;
        EXPECT_EQ(refused.err.rfind(Uncarried, 0), 0u) << refused.err;
        EXPECT_EQ(refused.out, "");
        // A dump sent whole next is the first the device logs: nothing of the refused one went out.
        const Bytes factory = KorbaneDevice::FactoryDump(k::ModelBelmic);
        const CliResult whole =
            RunCli({"send", "--out", emulator_->InputPort(), "--fast", Path("belmic.syx")});
        EXPECT_EQ(whole.exitCode, ExitOk) << whole.err;
        EXPECT_TRUE(LogsNext(factory, 0));
        EXPECT_EQ(emulator_->Logged().size(), 1u) << "something of a refused send went out";
        return;
    }
    CliProcess send({"send", "--out", emulator_->InputPort(), "--speed", "300", Path("belmic.syx")},
                    {.stderrOnTerminal = true});
    ASSERT_TRUE(send.Started());
    const std::regex ticking("(\\d+) of 2055 bytes sent");
    const auto blocksGoing = [&](const std::string& err) {
        for (auto it = std::sregex_iterator(err.begin(), err.end(), ticking);
             it != std::sregex_iterator(); ++it)
            if (std::stoi((*it)[1]) > 6) // past the head
                return true;
        return false;
    };
    ASSERT_TRUE(send.WaitForStderr(blocksGoing, clitest::ExitBound)) << send.Stderr();
    emulator_->Process().Stop();

    EXPECT_EQ(send.Wait(), ExitNotSent) << send.Stderr();
    std::smatch stopped;
    const std::string err = send.Stderr();
    // Refused once the port has gone, or given up when it went with the block
    // on its way; on a machine too busy to keep time a block may have timed
    // out just before.
    ASSERT_TRUE(std::regex_search(err, stopped,
                                  std::regex("velcadi-cli: (the port refused a block|the port lost "
                                             "a block|a block did not go out in time) after "
                                             "(\\d+) of 2055 bytes")))
        << err;
    EXPECT_GT(std::stoi(stopped[2]), 6);
    EXPECT_LT(std::stoi(stopped[2]), 2055);
    EXPECT_EQ(send.Stdout(), "");
}

// A port closed just after its send, on a busy machine: the device gets the
// dump once. (A port that left the graph before a cycle had written its
// buffer again had its last events read a second time.) A round in which
// the device missed a cycle tells nothing and is not counted.
TEST_F(DamageEndToEnd, AFastSendOnABusyMachineArrivesOnce) {
    ASSERT_NO_FATAL_FAILURE(Start({.sync = false}, {}));
    const Bytes factory = KorbaneDevice::FactoryDump(k::ModelBelmic);
    WriteBytes(Path("belmic.syx"), factory);
    BusyThreads busy;
    constexpr int Rounds = 20;
    int once = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("send " + std::to_string(round));
        const std::size_t missedBefore = Count(emulator_->Output(), Missed);
        const std::size_t loggedBefore = emulator_->Logged().size();
        const CliResult result =
            RunNamedCli({"send", "--out", emulator_->InputPort(), "--fast", Path("belmic.syx")});
        ASSERT_EQ(result.exitCode, ExitOk) << result.err;
        const bool arrived = LogsNext(factory, loggedBefore);
        if (Count(emulator_->Output(), Missed) != missedBefore)
            continue;
        ASSERT_TRUE(arrived) << "a send called sent did not arrive, and the device missed nothing";
        const auto logged = emulator_->Logged();
        EXPECT_EQ(logged.size(), loggedBefore + 1)
            << "the device got more than the dump: "
            << Sizes(logged, loggedBefore, logged.size() - 1) << " before it";
        ++once;
    }
    EXPECT_GT(once, 0) << "the device missed a cycle in every round: nothing was tested";
}

// A desktop's machine under load: a server that runs asynchronously with a
// short period, the device at the wire rate, both cores kept busy. Bytes get
// lost and doubled; whatever happens, a request ends with the exact dump or
// is reported (damaged, status 10; or no reply, status 6, when the device
// itself missed a cycle and with it the request), and a send arrives exact
// and once, or is reported (status 11, or the device itself says it missed a
// cycle).
// Where the server takes a SysEx only whole, each paced send is refused with
// status 12 and nothing of it reaches the device. (On PipeWire the server
// runs as it always does: it has no synchronous mode.)
TEST_F(DamageEndToEnd, UnderLoadEveryRequestAndSendIsExactOrReported) {
    ASSERT_NO_FATAL_FAILURE(Start({.period = 128, .sync = false}, {"--wire-rate"}));
    const Bytes factory = KorbaneDevice::FactoryDump(k::ModelBelmic);
    WriteBytes(Path("belmic.syx"), factory);
    BusyThreads busy;
    constexpr int Rounds = 20;

    int exact = 0, damaged = 0, noReply = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("request " + std::to_string(round));
        const fs::path file = Path("backup-" + std::to_string(round) + ".syx");
        const std::size_t missedBefore = Count(emulator_->Output(), Missed);
        const CliResult result = RunNamedCli(Request(file));
        ASSERT_TRUE(result.exitCode) << "the request hangs: " << result.err;
        switch (*result.exitCode) {
        case ExitOk:
            EXPECT_EQ(ReadBytes(file), factory) << "a damaged dump called done";
            ++exact;
            break;
        case ExitDamaged:
            EXPECT_FALSE(fs::exists(file));
            ++damaged;
            break;
        case ExitNoReply:
            EXPECT_FALSE(fs::exists(file));
            EXPECT_GT(Count(emulator_->Output(), Missed), missedBefore)
                << "no reply, yet the device missed nothing";
            ++noReply;
            break;
        default:
            ADD_FAILURE() << "exit " << *result.exitCode << ": " << result.err;
        }
    }

    int arrived = 0, stopped = 0, lostByTheDevice = 0, refused = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("send " + std::to_string(round));
        const std::size_t missedBefore = Count(emulator_->Output(), Missed);
        const std::size_t loggedBefore = emulator_->Logged().size();
        // Paced and fast in turn, a fast one last: it shows what a paced one
        // before it may have put out.
        const bool paced = (Rounds - round) % 2 == 0;
        std::vector<std::string> args{"send", "--out", emulator_->InputPort()};
        if (paced)
            args.insert(args.end(), {"--speed", "1000"});
        else
            args.push_back("--fast");
        args.push_back(Path("belmic.syx"));
        const CliResult result = RunNamedCli(args);
        ASSERT_TRUE(result.exitCode) << "the send hangs: " << result.err;
        if (paced && !InPieces()) {
            EXPECT_EQ(result.exitCode, ExitUncarried) << result.err;
            EXPECT_EQ(result.err.rfind(Uncarried, 0), 0u) << result.err;
            EXPECT_EQ(emulator_->Logged().size(), loggedBefore)
                << "something of a refused send went out";
            ++refused;
            continue;
        }
        if (*result.exitCode == ExitNotSent) {
            EXPECT_NE(result.err.find("velcadi-cli: "), std::string::npos);
            ++stopped;
            continue;
        }
        ASSERT_EQ(result.exitCode, ExitOk) << result.err;
        if (LogsNext(factory, loggedBefore)) {
            // Once, unless the device missed a cycle meanwhile and so may
            // have doubled it; anything of a refused send before it would
            // stand between.
            const auto logged = emulator_->Logged();
            if (Count(emulator_->Output(), Missed) == missedBefore) {
                EXPECT_EQ(logged.size(), loggedBefore + 1)
                    << "the device got the send more than once, or something of a refused "
                       "send before it: "
                    << Sizes(logged, loggedBefore, logged.size() - 1) << " before the dump";
            }
            ++arrived;
            continue;
        }
        EXPECT_GT(Count(emulator_->Output(), Missed), missedBefore)
            << "a send called sent arrived damaged, and the device missed nothing";
        ++lostByTheDevice;
    }
    std::cout << "requests: " << exact << " exact, " << damaged << " damaged, " << noReply
              << " without reply; sends: " << arrived << " exact, " << stopped << " stopped, "
              << lostByTheDevice << " lost by the device, " << refused
              << " refused (paced, to a port that cannot carry them)\n";
    // A rule that called every dump damaged would pass the rounds above.
    if (exact == 0 || arrived == 0) {
        GTEST_SKIP() << "no exact request or no exact send in " << Rounds
                     << " rounds: this machine lost something every time, so the rounds "
                        "cannot tell an over-eager damage rule from a lossy machine";
    }
}

} // namespace
} // namespace velcadi::test
