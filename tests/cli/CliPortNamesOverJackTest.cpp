// velcadi-cli's `ports`, --out and --in against ports of a private jackd that
// the window's twelve rows of 31-byte names cannot show as they are: a client
// named with a newline and escape sequences, two clients whose names are
// alike in their first 31 bytes, and more ports than twelve.

#include "tests/cli/CliProcess.h"
#include "tests/support/ByteFiles.h"
#include "tests/support/JackPorts.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace velcadi::test {
namespace {

namespace fs = std::filesystem;
using clitest::CliProcess;
using clitest::CliResult;
using clitest::RunCli;

constexpr int ExitOk = 0;
constexpr const char* BuiltIn = "Velcadi Built-in Device";
// A dump of the shortest length a port sends, F0 ... F7.
const std::vector<std::uint8_t> Dump{0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02, 0x00, 0xF7};

// The lines of one section of `ports` ("Output ports:" or "Input ports:").
std::vector<std::string> Section(const std::string& out, const std::string& heading) {
    std::vector<std::string> lines;
    const auto start = out.find(heading + '\n');
    if (start == std::string::npos) {
        return lines;
    }
    std::size_t at = start + heading.size() + 1;
    while (at < out.size() && out.compare(at, 2, "  ") == 0) {
        const auto end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Whether a line of `section` lists `name`: "  N  name".
bool Lists(const std::vector<std::string>& section, const std::string& name) {
    return std::any_of(section.begin(), section.end(), [&](const std::string& line) {
        const auto gap = line.find("  ", 2);
        return line.size() > 2 && gap != std::string::npos &&
               std::all_of(line.begin() + 2, line.begin() + static_cast<std::ptrdiff_t>(gap),
                           [](char c) { return c >= '0' && c <= '9'; }) &&
               line.substr(gap + 2) == name;
    });
}

// Every byte a terminal would take as a control, but the ends of lines.
bool HasControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7F;
    });
}

class CliPortNamesOverJack : public testing::Test {
protected:
    void SetUp() override {
        VELCADI_NEED_JACK_SERVER("no JACK server to make ports on");
        server_ = std::make_unique<JackServer>();
        ASSERT_TRUE(server_->Running()) << server_->Error();
        WriteBytes(dumpFile_, Dump);
    }

    // `send --out Port --fast`: its exit status, and what it said.
    static CliResult SendTo(const std::string& port, const fs::path& file) {
        return RunCli({"send", "--out", port, "--fast", file.string()});
    }

    std::unique_ptr<JackServer> server_;
    TempFolder folder_{"velcadi-cli-names"};
    const fs::path dumpFile_ = folder_.Path() / "dump.syx";
};

// One row a port, nothing in a name that drives the terminal, and the name
// as it is shown picks the port.
TEST_F(CliPortNamesOverJack, AHostileNameStaysOneRowAndDrivesNothing) {
    const JackPorts hostile(JackServer::ClientName("Bad\nName\x1b[31m"), {"in\x1b]0;x\x07"}, {});
    ASSERT_TRUE(hostile.Running());
    const std::string shown =
        "Bad\\x0aName\\x1b[31m-" + std::to_string(::getpid()) + ":in\\x1b]0;x\\x07";

    const CliResult ports = RunCli({"ports"});
    ASSERT_EQ(ports.exitCode, ExitOk) << ports.err;
    EXPECT_FALSE(HasControlBytes(ports.out)) << ports.out;
    const std::vector<std::string> outputs = Section(ports.out, "Output ports:");
    EXPECT_TRUE(Lists(outputs, shown)) << ports.out;
    EXPECT_EQ(outputs.back(), "  " + std::to_string(outputs.size() - 1) + "  " + BuiltIn)
        << ports.out;

    const CliResult sent = SendTo(shown, dumpFile_);
    ASSERT_EQ(sent.exitCode, ExitOk) << sent.err;
    EXPECT_EQ(sent.out, "Sent " + std::to_string(Dump.size()) + " bytes to " + shown + '\n');

    // The candidates of a name that fits no port, on a terminal.
    CliProcess refused({"send", "--out", "nonesuch", "--fast", dumpFile_.string()},
                       {.stderrOnTerminal = true});
    ASSERT_EQ(refused.Wait(), 3) << refused.Stderr();
    EXPECT_NE(refused.Stderr().find("  Bad\\x0aName\\x1b[31m"), std::string::npos)
        << refused.Stderr();
    EXPECT_FALSE(HasControlBytes(refused.Stderr())) << refused.Stderr();
}

// Two clients whose names differ only past what a 31-byte name holds: each
// is listed and reached by its whole name.
TEST_F(CliPortNamesOverJack, NamesAlikeInTheirFirst31BytesAreListedAndReachedWhole) {
    const std::string start = "Velcadi Client With A Long Name ";
    const JackPorts first(JackServer::ClientName(start + "A"), {"in"}, {});
    const JackPorts second(JackServer::ClientName(start + "B"), {"in"}, {});
    ASSERT_TRUE(first.Running() && second.Running());

    const CliResult ports = RunCli({"ports"});
    ASSERT_EQ(ports.exitCode, ExitOk) << ports.err;
    const std::vector<std::string> outputs = Section(ports.out, "Output ports:");
    for (const JackPorts* client : {&first, &second}) {
        const std::string name = client->Port("in");
        EXPECT_TRUE(Lists(outputs, name)) << ports.out;
        const CliResult sent = SendTo(name, dumpFile_);
        ASSERT_EQ(sent.exitCode, ExitOk) << sent.err;
        EXPECT_EQ(sent.out, "Sent " + std::to_string(Dump.size()) + " bytes to " + name + '\n');
    }
}

// More ports than the window's twelve rows: every one is listed, the
// built-in device last, and reached by its number and its name.
TEST_F(CliPortNamesOverJack, EveryOneOfManyPortsIsListedAndReached) {
    constexpr int Many = 13;
    std::vector<std::string> ins, outs;
    for (int i = 1; i <= Many; ++i) {
        ins.push_back("in_" + std::to_string(i));
        outs.push_back("out_" + std::to_string(i));
    }
    const JackPorts many(JackServer::ClientName("VelcadiMany"), ins, outs);
    ASSERT_TRUE(many.Running());

    const CliResult ports = RunCli({"ports"});
    ASSERT_EQ(ports.exitCode, ExitOk) << ports.err;
    for (const char* heading : {"Output ports:", "Input ports:"}) {
        const std::vector<std::string> section = Section(ports.out, heading);
        ASSERT_GT(section.size(), static_cast<std::size_t>(Many)) << ports.out;
        EXPECT_EQ(section.back(), "  " + std::to_string(section.size() - 1) + "  " + BuiltIn)
            << ports.out;
    }
    const std::vector<std::string> outputs = Section(ports.out, "Output ports:");
    const std::string last = many.Port(ins.back());
    const auto row = std::find_if(outputs.begin(), outputs.end(), [&](const std::string& line) {
        return line.size() > last.size() && line.ends_with("  " + last);
    });
    ASSERT_NE(row, outputs.end()) << ports.out;
    const std::string number = row->substr(2, row->find(' ', 2) - 2);
    ASSERT_GE(std::stoi(number), 12) << "beyond the window's rows";

    const CliResult sent = SendTo(number, dumpFile_);
    ASSERT_EQ(sent.exitCode, ExitOk) << sent.err;
    EXPECT_EQ(sent.out, "Sent " + std::to_string(Dump.size()) + " bytes to " + last + '\n');

    // The built-in device answers a request: both its ports were reached.
    const fs::path backup = folder_.Path() / "backup.syx";
    const CliResult request = RunCli(
        {"request", "--out", BuiltIn, "--in", BuiltIn, "--model", "belmic", "-o", backup.string()});
    ASSERT_EQ(request.exitCode, ExitOk) << request.err;
    EXPECT_TRUE(fs::is_regular_file(backup));
}

} // namespace
} // namespace velcadi::test
