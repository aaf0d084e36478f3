// velcadi-cli as a user runs it: the real program in a child process, whose
// MIDI is the emulated Korbane device of its own services (one output and one
// input named "Velcadi Built-in Device", a Belmic that keeps the dumps it is sent).
// Every exit status, a backup-and-restore round trip and Ctrl-C in a send.

#include "tests/cli/CliProcess.h"

#include "app/Identity.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "tests/support/ByteFiles.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <signal.h>
#include <unistd.h>

namespace {

using velcadi::test::ReadBytes;
using velcadi::test::WriteBytes;

using namespace velcadi;
using namespace velcadi::clitest;
namespace k = velcadi::korbane;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* Emulator = "Velcadi Built-in Device";

// The exit statuses the help text promises.
enum Exit {
    Ok = 0,
    Usage = 2,
    PortNotFound = 3,
    BadDumpFile = 5,
    NoReply = 6,
    CannotWrite = 8,
    Mismatch = 9,
    Interrupted = 130,
};

// A line of the form "velcadi-cli: ..." and nothing but that and the hint.
testing::AssertionResult OneReason(const CliResult& result, const std::string& part) {
    if (result.err.rfind("velcadi-cli: ", 0) != 0 || result.err.find(part) == std::string::npos)
        return testing::AssertionFailure() << "standard error: " << result.err;
    return testing::AssertionSuccess();
}

class Cli : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::is_directory(dir_)); }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // No JACK server the child could find: its ports are the emulated device's
    // (and the ALSA sequencer's, where there is one).
    test::ScopedJackServerName noJack_{test::UnusedJackServerName()};
    test::TempFolder folder_{"velcadi-cli"};
    const fs::path dir_ = folder_.Path();
};

TEST_F(Cli, HelpListsTheCommandsAndEveryExitStatus) {
    const CliResult result = RunCli({"--help"});
    EXPECT_EQ(result.exitCode, Ok);
    for (const char* part : {"ports", "request", "send", "verify", "--timeout", "--fast", "130"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    for (int code = 0; code <= 13; ++code)
        EXPECT_TRUE(
            std::regex_search(result.out, std::regex("\\n +" + std::to_string(code) + "  ")))
            << "exit status " << code;
}

TEST_F(Cli, VersionNamesTheProgramAndItsRelease) {
    const CliResult result = RunCli({"--version"});
    EXPECT_EQ(result.exitCode, Ok);
    EXPECT_EQ(result.out, std::string("velcadi-cli (Velcadi) ") + VelcadiVersion + "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(Cli, WrongCommandLinesAreUsageErrorsBeforeAnyPortOpens) {
    const std::vector<std::vector<std::string>> rows{
        {},
        {"backup"},
        {"send", "--out", Emulator},
        {"send", "--out", Emulator, "--fast", "--speed", "50", "a.syx"},
        {"send", "--out", Emulator, "--speed", "0", "a.syx"},
        {"request", "--out", "0", "--in", "0", "--model", "Zorvex", "-o", "a.syx"},
        {"request", "--out", "0", "--in", "0", "--model", "belmic"},
        {"request", "--out", "0", "--in", "0", "--model", "belmic", "-o", "a.syx", "--timeout",
         "0"},
        // Beyond what a count of milliseconds holds.
        {"request", "--out", "0", "--in", "0", "--model", "belmic", "-o", "a.syx", "--timeout",
         "99999999999999999999999999999999999999999999"},
        {"send", "--out", Emulator, "--speed", "99999999999999999999", "a.syx"},
        {"ports", "--fast"},
    };
    for (const auto& args : rows) {
        const CliResult result = RunCli(args);
        EXPECT_EQ(result.exitCode, Usage) << testing::PrintToString(args);
        EXPECT_TRUE(OneReason(result, "Try 'velcadi-cli --help'")) << testing::PrintToString(args);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Cli, PortsListsTheEmulatedDeviceLastInBothDirections) {
    const CliResult result = RunCli({"ports"});
    ASSERT_EQ(result.exitCode, Ok) << result.err;
    const std::regex listing("Output ports:\n(  \\d+  .*\n)*  (\\d+)  Velcadi Built-in Device\n"
                             "Input ports:\n(  \\d+  .*\n)*  (\\d+)  Velcadi Built-in Device\n$");
    EXPECT_TRUE(std::regex_match(result.out, listing)) << result.out;
}

TEST_F(Cli, APortNoneAnswersToIsRefusedWithTheListOfPorts) {
    // The file is checked first: give one that is fine.
    const Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
    WriteBytes(Path("belmic.syx"), dump);
    for (const char* port : {"nonesuch", "12"}) {
        const CliResult result = RunCli({"send", "--out", port, "--fast", Path("belmic.syx")});
        EXPECT_EQ(result.exitCode, PortNotFound) << port;
        EXPECT_TRUE(OneReason(result, "no output port matches")) << port;
        EXPECT_NE(result.err.find(Emulator), std::string::npos) << "candidates listed";
    }
}

// The window refuses the same files, for the same reasons (DumpFileTest).
TEST_F(Cli, AFileThatIsNoDumpIsRefusedBeforeAnythingIsSent) {
    const Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
    WriteBytes(Path("no-end.syx"), {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02, 0x01});
    WriteBytes(Path("huge.syx"), Bytes(40000, 0xF7));
    WriteBytes(Path("tiny.syx"), {0xF0, 0xF7, 0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02, 0xF7});
    WriteBytes(Path("empty.syx"), {});
    // A standard MIDI file: its header, then a track with a note-on and an F7.
    WriteBytes(Path("song.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0,    0,    1,    0,   0x60,
                                  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0x90, 0x3C, 0x40, 0xF7});
    Bytes greeting = dump;
    for (const char c : {'o', 'l', 'l', 'e', 'h'})
        greeting.insert(greeting.begin(), static_cast<std::uint8_t>(c));
    WriteBytes(Path("greeting.syx"), greeting);
    // Its one SysEx end is the 33000th byte, one past the longest dump.
    Bytes late(33000, 0x11);
    late.front() = k::SysExStart;
    late.back() = k::SysExEnd;
    WriteBytes(Path("late.syx"), late);
    const std::string notSysex = "not a SysEx file (it does not start with F0)";
    const std::vector<std::pair<fs::path, std::string>> rows{
        {Path("missing.syx"), "No such file or directory"},
        {dir_, "not a regular file"},
        {Path("no-end.syx"), "no SysEx end (F7)"},
        {Path("huge.syx"), "larger than 33000 bytes"},
        {Path("tiny.syx"), "its first message is only 2 bytes; a dump has at least 3"},
        {Path("empty.syx"), "empty"},
        {Path("song.mid"), notSysex},
        {Path("greeting.syx"), notSysex},
        {Path("late.syx"), "its SysEx end (F7) comes after the 32999 bytes a dump may hold"},
    };
    for (const auto& [file, reason] : rows) {
        for (const char* command : {"send", "verify"}) {
            std::vector<std::string> args{command, "--out", Emulator, "--fast"};
            if (std::string(command) == "verify")
                args.insert(args.end(), {"--in", Emulator, "--model", "belmic"});
            args.push_back(file);
            const CliResult result = RunCli(args);
            EXPECT_EQ(result.exitCode, BadDumpFile) << command << " " << file;
            EXPECT_EQ(result.err, "velcadi-cli: cannot read a dump from '" + file.string() +
                                      "': " + reason + "\n")
                << command;
            EXPECT_EQ(result.out, "") << command << " " << file;
        }
    }
}

// Back up the device, restore a changed dump, read it back: request, send, verify.
TEST_F(Cli, RequestSaveSendAndVerifyMakeARoundTrip) {
    const Bytes factory = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);

    const CliResult backup = RunCli({"request", "--out", Emulator, "--in", "built-in", "--model",
                                     "BELMIC", "-o", Path("backup.syx")});
    ASSERT_EQ(backup.exitCode, Ok) << backup.err;
    EXPECT_EQ(ReadBytes(Path("backup.syx")), factory);
    EXPECT_EQ(backup.err, "");

    Bytes changed = factory;
    changed[100] = 0x55;
    WriteBytes(Path("changed.syx"), changed);
    const std::vector<std::vector<std::string>> paces{{"--fast"}, {"--speed", "1000"}};
    for (const auto& pace : paces) {
        std::vector<std::string> args{"send", "--out", Emulator};
        args.insert(args.end(), pace.begin(), pace.end());
        args.push_back(Path("changed.syx"));
        const CliResult restore = RunCli(args);
        EXPECT_EQ(restore.exitCode, Ok) << restore.err;
        EXPECT_EQ(restore.err, "") << "no progress line where standard error is no terminal";
        EXPECT_NE(restore.out.find("Sent 2055 bytes"), std::string::npos) << restore.out;
    }

    // verify sends and reads back in one process, from one device: the model
    // comes from the file.
    const CliResult verify =
        RunCli({"verify", "--out", Emulator, "--in", Emulator, "--fast", Path("changed.syx")});
    EXPECT_EQ(verify.exitCode, Ok) << verify.err;
}

TEST_F(Cli, VerifyGivesTheOffsetOfTheFirstDifference) {
    // An Arvane dump goes to the device, which then answers for its Belmic.
    WriteBytes(Path("arvane.syx"), midi::emulated::KorbaneDevice::FactoryDump(k::ModelArvane));
    const CliResult result = RunCli({"verify", "--out", Emulator, "--in", Emulator, "--model",
                                     "0x43", "--fast", Path("arvane.syx")});
    EXPECT_EQ(result.exitCode, Mismatch);
    EXPECT_TRUE(OneReason(result, "at byte offset 4: sent 0x42, received 0x43"));
}

// diff says where two dumps differ, with the bytes around each place, and
// exits 9; the same dumps exit 0. --all lists every place.
TEST_F(Cli, DiffSaysWhereTwoDumpsDiffer) {
    const Bytes factory = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
    Bytes changed = factory;
    for (const std::size_t at : {100u, 101u, 300u, 400u, 500u, 600u, 700u, 800u})
        changed[at] = 0x7F;
    WriteBytes(Path("a.syx"), factory);
    WriteBytes(Path("b.syx"), changed);

    const CliResult same = RunCli({"diff", Path("a.syx"), Path("a.syx")});
    EXPECT_EQ(same.exitCode, Ok) << same.err;
    EXPECT_EQ(same.out, "The dumps are the same: 2055 bytes\n");

    const CliResult differ = RunCli({"diff", Path("a.syx"), Path("b.syx")});
    EXPECT_EQ(differ.exitCode, Mismatch) << differ.err;
    const std::string a = Path("a.syx").string();
    EXPECT_EQ(differ.out.rfind("8 bytes differ, in 7 places (" + a, 0), 0u) << differ.out;
    EXPECT_NE(differ.out.find("at offset 100 (0x0064), 2 bytes:\n"), std::string::npos)
        << differ.out;
    char around[64];
    std::snprintf(around, sizeof around, "%02X %02X %02X %02X [7F 7F] %02X", factory[96],
                  factory[97], factory[98], factory[99], factory[102]);
    EXPECT_NE(differ.out.find(around), std::string::npos) << around << " in\n" << differ.out;
    EXPECT_NE(differ.out.find("and 2 more places (--all lists them)"), std::string::npos)
        << differ.out;

    const CliResult all = RunCli({"diff", "--all", Path("a.syx"), Path("b.syx")});
    EXPECT_EQ(all.exitCode, Mismatch);
    EXPECT_NE(all.out.find("at offset 800 (0x0320)"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("more places"), std::string::npos) << all.out;
}

// backup keeps the device's dump under a name of its model and time with a
// line in SHA256SUMS that sha256sum -c accepts, writes nothing for a dump it
// has already, and keeps the newest --keep.
TEST_F(Cli, BackupKeepsEachNewDumpOnceWithItsChecksum) {
    const fs::path kept = Path("kept");
    const auto backup = [&](std::vector<std::string> more = {}) {
        std::vector<std::string> args{"backup",  "--out",  Emulator, "--in",       Emulator,
                                      "--model", "belmic", "--dir",  kept.string()};
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(args);
    };
    const CliResult first = backup();
    ASSERT_EQ(first.exitCode, Ok) << first.err;
    EXPECT_NE(first.out.find("Kept the 2055-byte dump as " + (kept / "belmic-").string()),
              std::string::npos)
        << first.out;
    const CliResult again = backup();
    EXPECT_EQ(again.exitCode, Ok) << again.err;
    EXPECT_NE(again.out.find("the same as the newest backup"), std::string::npos) << again.out;

    const std::string check =
        "cd '" + kept.string() + "' && sha256sum --quiet -c SHA256SUMS > /dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(kept))
        ++files;
    EXPECT_EQ(files, 2u) << "one dump and its checksum file";
}

TEST_F(Cli, ADumpThatCannotBeWrittenLeavesNoFileBehind) {
    fs::create_directory(Path("taken.syx"));
    const std::vector<std::pair<fs::path, std::string>> rows{
        {Path("missing/backup.syx"), "No such file or directory"},
        {Path("taken.syx"), "a folder, not a file"},
        {"/dev/null", "not a regular file (a device, a FIFO or a socket)"},
    };
    for (const auto& [target, reason] : rows) {
        const CliResult result = RunCli(
            {"request", "--out", Emulator, "--in", Emulator, "--model", "belmic", "-o", target});
        EXPECT_EQ(result.exitCode, CannotWrite) << target;
        EXPECT_TRUE(OneReason(result, "cannot write '" + target.string() + "': " + reason + "\n"))
            << target;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{Path("taken.syx")}) << "no temporary file stays";
}

// A name that the folder takes (as `touch` would make it) is a name a backup
// can be saved under, even at the folder's limit.
TEST_F(Cli, ARequestSavesUnderTheLongestNameTheFolderTakes) {
    const long nameMax = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 0);
    for (const std::size_t length : {std::size_t{234}, static_cast<std::size_t>(nameMax)}) {
        const fs::path target = Path(std::string(length, 'b'));
        const CliResult result = RunCli(
            {"request", "--out", Emulator, "--in", Emulator, "--model", "belmic", "-o", target});
        ASSERT_EQ(result.exitCode, Ok) << length << ": " << result.err;
        EXPECT_EQ(ReadBytes(target), midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic));
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(dir_))
            left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<fs::path>{target}) << "no temporary file stays";
        fs::remove(target);
    }
}

// The request goes to a JACK peer that never answers, while the emulated
// device's input listens: only its announcement comes, and then nothing.
TEST_F(Cli, NoReplyWithinTheTimeoutEndsTheRequest) {
    VELCADI_NEED_JACK_SERVER("no port without a device to send to");
    // velcadi-cli's JACK client is named "Velcadi": one test process at a time.
    const test::ClientNameLock cliName("Velcadi");
    ASSERT_TRUE(cliName.Held());
    test::JackServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string client = test::JackServer::ClientName("silent");
    const auto silent = server.RunPeer({"jack_midi_dump", "-a", client});
    ASSERT_TRUE(server.WaitForPort(client + ":input")) << silent->Output();

    const CliResult result = RunCli({"request", "--out", client, "--in", Emulator, "--model",
                                     "belmic", "-o", Path("backup.syx"), "--timeout", "0.5"});
    EXPECT_EQ(result.exitCode, NoReply) << result.err;
    EXPECT_TRUE(OneReason(result, "no reply from the Belmic within 0.5 s"));
    EXPECT_FALSE(fs::exists(Path("backup.syx")));
}

// Ctrl-C while a paced send runs: the progress line shows blocks going out,
// then the signal stops the send at its next block.
TEST_F(Cli, CtrlCStopsAPacedSendCleanly) {
    const Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
    WriteBytes(Path("belmic.syx"), dump);
    CliProcess send({"send", "--out", Emulator, Path("belmic.syx")}, {.stderrOnTerminal = true});
    ASSERT_TRUE(send.Started());

    const std::regex ticking("(\\d+) of 2055 bytes sent");
    const auto blocksGoing = [&](const std::string& err) {
        for (auto it = std::sregex_iterator(err.begin(), err.end(), ticking);
             it != std::sregex_iterator(); ++it)
            if (std::stoi((*it)[1]) > 6) // past the head
                return true;
        return false;
    };
    ASSERT_TRUE(send.WaitForStderr(blocksGoing, ExitBound)) << send.Stderr();
    send.Signal(SIGINT);

    // The rest of the send would take about 20 s.
    EXPECT_EQ(send.Wait(std::chrono::seconds(10)), Interrupted) << send.Stderr();
    std::smatch stopped;
    const std::string err = send.Stderr();
    ASSERT_TRUE(
        std::regex_search(err, stopped, std::regex("interrupted after (\\d+) of 2055 bytes")))
        << err;
    EXPECT_LT(std::stoi(stopped[1]), 2055);
    EXPECT_EQ(send.Stdout(), "");
}

} // namespace
