/*
 * Runs version strings through ParseJackVersion and checks how the resulting identity describes
 * the server and whether it says a SysEx may go out in pieces.
 */
#include "midi/backends/jack/JackServerIdentity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velcadi::midi::jack::ParseJackVersion;

struct VersionCase {
    const char* versionString;
    const char* described;
    bool carriesPieces;
};

class JackServerIdentityTest : public ::testing::TestWithParam<VersionCase> {};

// The strings the libraries answer with, as Debian ships them.
TEST_P(JackServerIdentityTest, TellsTheServerAndWhatItCarries) {
    const auto identity = ParseJackVersion(GetParam().versionString);
    EXPECT_EQ(identity.Describe(), GetParam().described);
    EXPECT_EQ(identity.CarriesSysExInPieces(), GetParam().carriesPieces);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, JackServerIdentityTest,
    ::testing::Values(VersionCase{"1.9.21", "JACK 1.9.21", true},
                      VersionCase{"3.0.0.0 (using PipeWire 0.3.65)", "PipeWire 0.3.65", true},
                      VersionCase{"3.1.4.2 (using PipeWire 1.4.2)", "PipeWire 1.4.2", false},
                      VersionCase{"3.1.0.0 (using PipeWire 1.0.0)", "PipeWire 1.0.0", false},
                      // A library that says nothing useful is taken as JACK.
                      VersionCase{"", "JACK 0.0.0", true},
                      VersionCase{"unknown", "JACK 0.0.0", true}));

} // namespace
