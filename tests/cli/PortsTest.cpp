// Opening the port a user named, against a table of emulated devices.

#include "tests/unit/MidiTestSupport.h"

#include "midi/components/MidiOut.h"
#include "tools/velcadi-cli/Ports.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace velcadi;

class Ports : public testing::Test {
protected:
    mmtest::ScopedDeviceTable devices{{
        .outputs = {{.name = "Out Free"},
                    {.name = "Out Busy",
                     .openResult = MMSYSERR_ALLOCATED,
                     .openFailure = "Device or resource busy"}},
    }};
    TMidiOut out{nullptr};
    std::ostringstream err;
};

TEST_F(Ports, ANamedPortIsOpened) {
    EXPECT_EQ(OpenNamedPort(out, "free", err), std::nullopt);
    EXPECT_TRUE(out.Using());
    EXPECT_EQ(out.Port(), 0);
    EXPECT_EQ(err.str(), "");
}

// With the system's own words for why, where it gave them.
TEST_F(Ports, APortThatFailsToOpenIsReportedAndLeftClosed) {
    EXPECT_EQ(OpenNamedPort(out, "busy", err), TExitCode::PortNotOpened);
    EXPECT_FALSE(out.Using());
    EXPECT_EQ(err.str(), "velcadi-cli: cannot open output port 1 (Out Busy): error 4: Device or "
                         "resource busy\n");
}

TEST(PortsWithoutWords, AFailureTheSystemGaveNoWordsForIsReportedByItsCode) {
    mmtest::ScopedDeviceTable devices{
        {.outputs = {{.name = "Out Mute", .openResult = MMSYSERR_ALLOCATED}}}};
    TMidiOut out{nullptr};
    std::ostringstream err;
    EXPECT_EQ(OpenNamedPort(out, "mute", err), TExitCode::PortNotOpened);
    EXPECT_EQ(err.str(), "velcadi-cli: cannot open output port 0 (Out Mute): error 4\n");
}

TEST_F(Ports, AnAmbiguousNameListsTheCandidates) {
    EXPECT_EQ(OpenNamedPort(out, "OUT", err), TExitCode::PortNotFound);
    EXPECT_FALSE(out.Using());
    EXPECT_EQ(err.str(), "velcadi-cli: output port 'OUT' is ambiguous; give one of these numbers "
                         "or more of its name:\n  0  Out Free\n  1  Out Busy\n");
}

} // namespace
