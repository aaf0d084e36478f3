// What a careless or hostile device does to velcadi-cli and to the window, on
// a private JACK server: another maker's message, or a dump of no model or of
// another model, where the requested dump should be; a reply cut off; chatter
// that never stops; and a server that dies while a request waits.

#include "tests/e2e/JackEndToEnd.h"

#include "app/Unit1.h"
#include "midi/KorbaneMessages.h"
#include "tests/cli/CliProcess.h"
#include "tests/gui/ScriptedDialogs.h"
#include "tests/gui/WorkflowSupport.h"
#include "tests/support/ByteFiles.h"
#include "tests/support/HostileDevice.h"
#include "tests/support/TempFolder.h"
#include "tools/velcadi-cli/ExitCodes.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace velcadi::test {
namespace {

namespace fs = std::filesystem;
namespace k = velcadi::korbane;
using clitest::CliProcess;
using Bytes = HostileDevice::Bytes;
using namespace std::chrono_literals;

constexpr int Exit(TExitCode code) {
    return static_cast<int>(code);
}

// Another maker's message with the family's dump command at byte 5.
const Bytes Foreign{0xF0, 0x41, 0x10, 0x42, 0x43, 0x02, 0x11, 0x22, 0xF7};

Bytes WithModel(Bytes dump, std::uint8_t model) {
    dump[k::ModelOffset] = model;
    return dump;
}

class HostileDeviceTest : public JackEndToEnd {
protected:
    // The long period of desktops: these tests are not about xruns.
    JackServerOptions ServerOptions() const override { return {.period = 1024}; }

    void StartDevice(HostileDevice::Script script) {
        device_ = std::make_unique<HostileDevice>(std::move(script));
        ASSERT_TRUE(device_->Running());
    }

    void TearDown() override {
        device_.reset();
        JackEndToEnd::TearDown();
    }

    // velcadi-cli request for a Belmic dump from the device into reply.syx.
    std::vector<std::string> Request(const std::string& timeout) const {
        return {"request",
                "--out",
                device_->InputPort(),
                "--in",
                device_->OutputPort(),
                "--model",
                "belmic",
                "-o",
                File(),
                "--timeout",
                timeout};
    }
    std::string File() const { return (dir_ / "reply.syx").string(); }

    const ClientNameLock cliName_{"Velcadi"};
    TempFolder folder_{"velcadi-hostile"};
    const fs::path dir_ = folder_.Path();
    std::unique_ptr<HostileDevice> device_;
};

// Only the requested model's dump is the reply: what came before it is
// ignored, each said on standard error, and the file holds the Belmic's dump.
TEST_F(HostileDeviceTest, ARequestTakesOnlyTheRequestedModelsDump) {
    const Bytes belmic = KorbaneDump(k::ModelBelmic, 300);
    ASSERT_NO_FATAL_FAILURE(StartDevice({.replies = {Foreign, WithModel(belmic, 0x10),
                                                     WithModel(belmic, k::ModelCorsim), belmic}}));
    const clitest::CliResult result = clitest::RunCli(Request("10"));
    ASSERT_EQ(result.exitCode, Exit(TExitCode::Ok)) << result.err;
    EXPECT_EQ(ReadBytes(File()), belmic);
    for (const char* told : {"ignored a SysEx message of another device (F0 41 10 42 43 02 ...)",
                             "ignored a SysEx message of another device (F0 00 00 7E 10 02 ...)",
                             "ignored a Corsim dump: not the reply"})
        EXPECT_NE(result.err.find(told), std::string::npos) << result.err;
}

// Nothing but other devices' messages: no reply, and no file, however long
// they go on.
TEST_F(HostileDeviceTest, AChattyDeviceCannotHoldAWaitOpen) {
    ASSERT_NO_FATAL_FAILURE(StartDevice({.replies = {Foreign}, .chatter = Foreign}));
    const clitest::CliResult result = clitest::RunCli(Request("1"));
    EXPECT_EQ(result.exitCode, Exit(TExitCode::NoReply)) << result.err;
    EXPECT_GT(device_->ChatterSent(), 0);
    EXPECT_GE(device_->Requests(), 1);
    EXPECT_FALSE(fs::exists(File()));
}

// A reply that begins and never ends is damage, asked for again, and no file.
TEST_F(HostileDeviceTest, AReplyCutOffIsDamaged) {
    Bytes cut = KorbaneDump(k::ModelBelmic, 2055);
    cut.resize(1000);
    ASSERT_NO_FATAL_FAILURE(StartDevice({.replies = {cut}}));
    const clitest::CliResult result = clitest::RunCli(Request("1"));
    EXPECT_EQ(result.exitCode, Exit(TExitCode::Damaged)) << result.err;
    EXPECT_EQ(device_->Requests(), 3) << "asked for again";
    EXPECT_FALSE(fs::exists(File()));
}

// A server killed while a request waits ends the wait at once, not at the
// end of the timeout, with a status of its own.
TEST_F(HostileDeviceTest, AServerThatDiesEndsTheWait) {
    ASSERT_NO_FATAL_FAILURE(StartDevice({}));
    CliProcess cli(Request("86400"));
    ASSERT_TRUE(cli.Started());
    const auto bound = std::chrono::steady_clock::now() + HangGuard;
    while (device_->Requests() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), bound) << "no request came";
        std::this_thread::sleep_for(10ms);
    }
    device_.reset();
    server_->Kill();
    const std::optional<int> status = cli.Wait();
    ASSERT_TRUE(status) << "still waiting after the server died: " << cli.Stderr();
    EXPECT_EQ(*status, Exit(TExitCode::PortLost)) << cli.Stderr();
    EXPECT_NE(cli.Stderr().find("went away while waiting for the dump"), std::string::npos)
        << cli.Stderr();
}

class HostileDeviceWindowTest : public HostileDeviceTest, protected workflowtest::TWindowDriver {
protected:
    void TearDown() override {
        Form.reset(); // closes the ports while the backend is there
        HostileDeviceTest::TearDown();
    }
};

// The window's request meets another maker's message and then chatter: the
// status says so in red, once, the current dump stays, and the wait ends in
// "No reply", which the chatter after it does not hide.
TEST_F(HostileDeviceWindowTest, OnlyTheDevicesOwnDumpReplacesTheCurrentOne) {
    ASSERT_TRUE(Dir.isValid());
    ASSERT_NO_FATAL_FAILURE(StartDevice({.replies = {Foreign},
                                         .chatter = WithModel(KorbaneDump(0x43, 8), 0x10),
                                         .chatterCycles = 4}));
    UseJackBackend();
    Form = std::make_unique<TForm1>(Dialogs);
    ASSERT_NO_FATAL_FAILURE(ChoosePorts(QString::fromStdString(device_->InputPort()),
                                        QString::fromStdString(device_->OutputPort())));
    const workflowtest::TBytes before = workflowtest::CurrentDump();
    Form->ReplyWait = 500;
    const auto shows = [&](const char* text) {
        return workflowtest::WaitForWindow(
            [&] { return Form->StatusLabel->text() == QLatin1String(text); }, HangGuard);
    };
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    ASSERT_TRUE(shows("SysEx of another device ignored !"))
        << Form->StatusLabel->text().toStdString();
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
    ASSERT_TRUE(shows("No reply from Belmic !")) << Form->StatusLabel->text().toStdString();
    const int chatter = device_->ChatterSent();
    ASSERT_TRUE(workflowtest::WaitForWindow([&] { return device_->ChatterSent() > chatter + 4; },
                                            HangGuard));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("No reply from Belmic !"));
    EXPECT_EQ(workflowtest::CurrentDump(), before);
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), 1) << "the model row stays";
}

} // namespace
} // namespace velcadi::test
