// velcadi-cli selftest as a user runs it on a private JACK server, round a
// loopback that hands every event back, and round a lossy one that drops
// SysEx bytes on the way, as a bad interface does.

#include "tests/cli/CliProcess.h"
#include "tests/support/JackLoopback.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiProbes.h"
#include "tools/velcadi-cli/ExitCodes.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace velcadi::test {
namespace {

constexpr int Exit(TExitCode code) {
    return static_cast<int>(code);
}

class SelfTestOverJack : public testing::Test {
protected:
    void SetUp() override {
        VELCADI_NEED_JACK_SERVER("no JACK server to test against");
        ASSERT_TRUE(cliName_.Held());
        server_ = std::make_unique<JackServer>(JackServerOptions{.period = 1024});
        ASSERT_TRUE(server_->Running()) << server_->Error();
    }

    void TearDown() override {
        if (HasFailure() && server_)
            std::cerr << server_->FailureReport();
        loop_.reset();
        server_.reset();
    }

    // A short plan: every size up to a device's dump, as one block and at the
    // fastest pace.
    clitest::CliResult SelfTest(const JackLoopback& loop) {
        return clitest::RunCli({"selftest", "--out", loop.InputPort(), "--in", loop.OutputPort(),
                                "--speeds", "1000", "--max-size", "2055"});
    }

    const ClientNameLock cliName_{"Velcadi"};
    std::unique_ptr<JackServer> server_;
    std::unique_ptr<JackLoopback> loop_;
};

TEST_F(SelfTestOverJack, AClearLoopbackComesBackExactAtEveryPace) {
    loop_ = std::make_unique<JackLoopback>();
    ASSERT_TRUE(loop_->Running());
    const clitest::CliResult result = SelfTest(*loop_);
    ASSERT_EQ(result.exitCode, Exit(TExitCode::Ok)) << result.out << result.err;
    EXPECT_EQ(result.out.find("lost"), std::string::npos) << result.out;
    for (const char* line :
         {"as one block               7 bytes: exact", "as one block            2055 bytes: exact",
          "paced at 1000 bytes/s   2055 bytes: exact",
          "Fastest pace that came back exact every time: as one block"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << " in:\n" << result.out;
}

TEST_F(SelfTestOverJack, ALossyLoopbackIsFoundOutWithWhereItLostBytes) {
    loop_ = std::make_unique<JackLoopback>(/*dropEvery=*/500);
    ASSERT_TRUE(loop_->Running());
    const clitest::CliResult result = SelfTest(*loop_);
    EXPECT_EQ(result.exitCode, Exit(TExitCode::SelfTestFailed)) << result.out << result.err;
    EXPECT_GT(loop_->Dropped(), 0);
    EXPECT_NE(result.out.find("as one block               7 bytes: exact"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("2055 bytes: 4 bytes lost, the first at offset"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("No pace came back exact"), std::string::npos) << result.out;
}

} // namespace
} // namespace velcadi::test
