// The commands README shows, run as written against the korbane-emulator
// program as README starts it (its default client name), on a private JACK
// server: velcadi-cli's examples pick the program's ports by a part of their
// names, which the built-in device does not share.

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiProbes.h"
#include "tools/velcadi-cli/ExitCodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace velcadi::test {
namespace {

namespace fs = std::filesystem;
namespace k = velcadi::korbane;
using clitest::CliResult;
using clitest::RunCli;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The program's client name when README starts it, and its ports.
constexpr const char* EmulatorClient = "Korbane Emulator";
constexpr const char* EmulatorIn = "Korbane Emulator:in";
constexpr const char* EmulatorOut = "Korbane Emulator:out";
constexpr const char* Indent = "    ";
// A busy machine can make the server lose cycles, and velcadi-cli then reports
// the dump damaged (after asking three times itself); the command is run again,
// as README tells a user to, up to this many times.
constexpr int DamagedRuns = 5;

std::vector<std::string> ReadmeLines() {
    std::ifstream in(VELCADI_README);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The words of a shown command line, without its comment and a final "&".
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (!words.empty() && words.back() == "&")
        words.pop_back();
    return words;
}

// A synopsis line names what to fill in (PORT, FILE, ...) or offers choices.
bool IsSynopsis(const std::string& line) {
    static const std::regex placeholder("\\b[A-Z][A-Z_]{2,}\\b|\\||\\[");
    return std::regex_search(line, placeholder);
}

// The example commands README shows for `program`, in order.
std::vector<std::vector<std::string>> Examples(const std::string& program) {
    std::vector<std::vector<std::string>> examples;
    for (const auto& line : ReadmeLines()) {
        if (line.rfind(Indent + program + ' ', 0) == 0 && !IsSynopsis(line))
            examples.push_back(Words(line));
    }
    return examples;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The messages a korbane-emulator log holds, one a line in hex.
std::vector<Bytes> LoggedMessages(const fs::path& log) {
    std::ifstream in(log);
    std::vector<Bytes> messages;
    for (std::string line; std::getline(in, line) && !in.eof();) {
        std::istringstream bytes(line);
        Bytes message;
        for (unsigned value = 0; bytes >> std::hex >> value;)
            message.push_back(static_cast<std::uint8_t>(value));
        messages.push_back(std::move(message));
    }
    return messages;
}

// A `velcadi-cli send` without --fast: paced.
bool IsPacedSend(const std::vector<std::string>& example) {
    return example.size() > 1 && example[1] == "send" &&
           std::find(example.begin(), example.end(), "--fast") == example.end();
}

// How long what a refused send might have put out takes to reach the log.
constexpr auto RefusedBound = 2s;

// Runs the test in a folder of its own, as a user runs README's commands in theirs.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
    ~ScopedWorkingFolder() {
        std::error_code error;
        fs::current_path(previous_, error);
    }

private:
    fs::path previous_;
};

// Where the server takes a SysEx only whole (PipeWire 1.x), README's restore,
// a paced send, is refused with status 12 before anything goes out, as README
// says; the backup works as everywhere.
TEST(ReadmeCommands, RunAsWrittenAgainstTheEmulatorProgram) {
    VELCADI_NEED_JACK_SERVER("no JACK server to test against");
    const auto& loaded = midi::jack::LoadedJackServer();
    const auto emulatorExamples = Examples("build/tools/korbane-emulator");
    const auto cliExamples = Examples("velcadi-cli");
    ASSERT_EQ(emulatorExamples.size(), 1u);
    ASSERT_GE(cliExamples.size(), 3u);

    // Both programs use their default client names here: one test process at a time.
    ClientNameLock emulatorName(EmulatorClient);
    ClientNameLock cliName("Velcadi");
    ASSERT_TRUE(emulatorName.Held());
    ASSERT_TRUE(cliName.Held());
    JackServer server(JackServerOptions{.period = 1024});
    ASSERT_TRUE(server.Running()) << server.Error();

    const fs::path folder =
        fs::temp_directory_path() / ("velcadi-readme-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int refused = 0;
    {
        ScopedWorkingFolder inFolder(folder);
        std::vector<std::string> emulatorArgv = emulatorExamples.front();
        emulatorArgv.front() = VELCADI_KORBANE_EMULATOR;
        ChildProcess emulator(emulatorArgv);
        ASSERT_TRUE(server.WaitForPort(EmulatorOut) && server.WaitForPort(EmulatorIn))
            << emulator.Output();

        for (const auto& example : cliExamples) {
            std::string shown;
            for (const auto& word : example)
                shown += word + ' ';
            SCOPED_TRACE(shown);
            CliResult result = RunCli({example.begin() + 1, example.end()});
            for (int run = 1;
                 run < DamagedRuns && result.exitCode == static_cast<int>(TExitCode::Damaged);
                 ++run)
                result = RunCli({example.begin() + 1, example.end()});
            if (IsPacedSend(example) && !loaded.CarriesSysExInPieces()) {
                EXPECT_EQ(result.exitCode, static_cast<int>(TExitCode::Uncarried)) << result.err;
                EXPECT_EQ(result.err.rfind("velcadi-cli: the port cannot carry", 0), 0u)
                    << result.err;
                ++refused;
                continue;
            }
            ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
            if (example[1] == "ports") {
                // As README says the window lists them.
                EXPECT_NE(result.out.find(std::string("  ") + EmulatorIn + '\n'), std::string::npos)
                    << result.out;
                EXPECT_NE(result.out.find(std::string("  ") + EmulatorOut + '\n'),
                          std::string::npos)
                    << result.out;
                // And it names the server.
                EXPECT_NE(result.out.find("JACK server: " + loaded.Describe()), std::string::npos)
                    << result.out;
            }
        }

        // The backup holds the device's dump, and the restore reached it.
        const Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
        EXPECT_EQ(ReadFile(folder / "belmic-backup.syx"), dump);
        if (refused > 0) {
            std::this_thread::sleep_for(RefusedBound);
            // The device logs the backup's request, and nothing of the restore.
            for (const Bytes& message : LoggedMessages(folder / "received.txt"))
                EXPECT_LT(message.size(), dump.size())
                    << "something of a refused restore reached the device";
        } else {
            const auto deadline = std::chrono::steady_clock::now() + HangGuard;
            // The restore, among the requests of the commands after it.
            const auto restored = [&] {
                const std::vector<Bytes> logged = LoggedMessages(folder / "received.txt");
                return std::find(logged.begin(), logged.end(), dump) != logged.end();
            };
            while (!restored()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                    << "the restored dump did not reach the device";
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    std::error_code error;
    fs::remove_all(folder, error);
}

} // namespace
} // namespace velcadi::test
