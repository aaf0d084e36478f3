// PipeWire's bridge of the kernel's sequencer into its graph, as velcadi-cli
// sees it through PipeWire's JACK library: a private server (0.3 as installed,
// and 1.x where VELCADI_PIPEWIRE14_ROOT names an unpacked root) that runs
// the bridge node alone, with no session manager.

#include "tests/alsa/PipeWireBridge.h"

#include "tests/cli/CliProcess.h"

#include <gmock/gmock.h>

namespace velcadi::test {
namespace {

using clitest::CliResult;
using clitest::RunCli;
using pwbridge::PipeWireBridge;
using pwbridge::Version;

// Where velcadi-cli reaches the sequencer, each device is listed once (its
// sequencer port), never again as the bridge's port; the server is the one
// started here.
TEST_P(PipeWireBridge, PortsListsEachSequencerDeviceOnce) {
    const CliResult result = RunCli({"ports"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("PipeWire")) << result.out;
    for (const bool outputs : {true, false}) {
        const std::string section = Section(result.out, outputs);
        EXPECT_THAT(section, ::testing::Not(::testing::HasSubstr("Midi-Bri"))) << result.out;
        for (const char* device : {"VirMIDI 0-0", "VirMIDI 0-3", "Midi Through Port-0"}) {
            const auto first = section.find(device);
            ASSERT_NE(first, std::string::npos) << device << '\n' << result.out;
            EXPECT_EQ(section.find(device, first + 1), std::string::npos) << device << '\n' << result.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PipeWireBridge,
                         ::testing::Values(Version::Installed, Version::PipeWire14));

} // namespace
} // namespace velcadi::test
