// velcadi-cli as a user runs it, against the korbane-emulator program on the
// kernel's ALSA sequencer: the ports as it lists them, a backup, a restore sent
// fast and paced, and a verified round trip.

#include "tests/alsa/AlsaEndToEnd.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/ByteFiles.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;
namespace fs = std::filesystem;
using clitest::CliResult;
using clitest::RunCli;
using midi::emulated::KorbaneDevice;
using ::testing::HasSubstr;

constexpr int ExitOk = 0;

class CliOverAlsa : public AlsaEndToEnd {
protected:
    void SetUp() override {
        AlsaEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(dir_.empty());
        ASSERT_NO_FATAL_FAILURE(StartEmulator());
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    // No JACK server the child could find: its ports are the sequencer's and
    // the emulated device's.
    ScopedJackServerName noJack_{UnusedJackServerName()};
    TempFolder folder_{"velcadi-cli-alsa"};
    const fs::path dir_ = folder_.Path();
};

// The emulator's ports and the kernel's are listed by the names that the
// sequencer's own tools show, real ports first and the emulated device last.
TEST_F(CliOverAlsa, PortsListsTheSequencersPortsFirst) {
    const CliResult result = RunCli({"ports"});
    ASSERT_EQ(result.exitCode, ExitOk) << result.err;
    const auto inputs = result.out.find("Input ports:");
    ASSERT_NE(inputs, std::string::npos) << result.out;
    const std::string outputs = result.out.substr(0, inputs);
    EXPECT_THAT(outputs, HasSubstr("  " + emulator_->InputPort() + "\n"));
    EXPECT_THAT(outputs, HasSubstr("  Midi Through Port-0\n"));
    EXPECT_THAT(result.out.substr(inputs), HasSubstr("  " + emulator_->OutputPort() + "\n"));
    EXPECT_LT(outputs.find(emulator_->InputPort()), outputs.find("Velcadi Built-in Device"));
}

// Back up the device, restore a changed dump fast and paced, read it back.
TEST_F(CliOverAlsa, RequestSendAndVerifyMakeARoundTrip) {
    const Bytes factory = KorbaneDevice::FactoryDump(k::ModelBelmic);
    const CliResult backup =
        RunCli({"request", "--out", emulator_->InputPort(), "--in", emulator_->OutputPort(),
                "--model", "belmic", "-o", Path("backup.syx")});
    ASSERT_EQ(backup.exitCode, ExitOk) << backup.err;
    EXPECT_EQ(ReadBytes(Path("backup.syx")), factory);

    Bytes changed = factory;
    changed[100] = 0x55;
    WriteBytes(Path("changed.syx"), changed);
    const std::vector<std::vector<std::string>> paces{{"--fast"}, {"--speed", "1000"}};
    for (std::size_t i = 0; i < paces.size(); ++i) {
        std::vector<std::string> args{"send", "--out", emulator_->InputPort()};
        args.insert(args.end(), paces[i].begin(), paces[i].end());
        args.push_back(Path("changed.syx"));
        // The log holds every message the device received, the request too.
        const std::size_t before = emulator_->Logged().size();
        const CliResult restore = RunCli(args);
        EXPECT_EQ(restore.exitCode, ExitOk) << restore.err;
        EXPECT_THAT(restore.out, HasSubstr("Sent 2055 bytes")) << paces[i].front();
        const auto logged =
            emulator_->WaitForLog([&](const auto& messages) { return messages.size() > before; });
        ASSERT_EQ(logged.size(), before + 1) << paces[i].front();
        EXPECT_EQ(logged.back(), changed) << paces[i].front();
    }

    const CliResult verify = RunCli({"verify", "--out", emulator_->InputPort(), "--in",
                                     emulator_->OutputPort(), "--fast", Path("changed.syx")});
    EXPECT_EQ(verify.exitCode, ExitOk) << verify.err;
}

} // namespace
} // namespace velcadi::test
