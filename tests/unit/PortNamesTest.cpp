#include "midi/backends/PortNames.h"

#include <gtest/gtest.h>

using namespace velcadi::midi;

namespace {

struct NameCase {
    PortLabel label;
    std::string expected;
};

TEST(FitPortNames, ShortensSensibly) {
    const std::vector<NameCase> cases = {
        {{"VelcadiPeer", "in_1"}, "VelcadiPeer:in_1"},
        // The port's name already says which client it belongs to.
        {{"Arvane", "Arvane MIDI 1"}, "Arvane MIDI 1"},
        {{"Midi Through", "Midi Through Port-0"}, "Midi Through Port-0"},
        // A long client name gives way to the port's name.
        {{"An Extremely Long Client Name Indeed", "MIDI 1"}, "An Extremely Long Client:MIDI 1"},
        // A long port name keeps a readable piece of the client's in front.
        {{"Synth", "A very long port name that goes on and on"}, "Synth:A very long port name tha"},
        {{"A Long Client Name", "A very long port name that goes on"},
         "A Long C:A very long port name"},
        {{"  Padded ", " port "}, "Padded:port"},
        {{"", "lonely"}, "lonely"},
    };
    std::vector<PortLabel> labels;
    for (const auto& c : cases) {
        labels.push_back(c.label);
    }
    const auto names = FitPortNames(labels);
    ASSERT_EQ(names.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(names[i], cases[i].expected)
            << cases[i].label.client << ':' << cases[i].label.port;
        EXPECT_LE(names[i].size(), PortNameChars);
    }
}

TEST(FitPortNames, TellsEqualNamesApart) {
    const auto names =
        FitPortNames({{"Arvane", "Arvane MIDI 1"},
                      {"Belmic", "out"},
                      {"Arvane", "Arvane MIDI 1"},
                      {"Some Very Long Client Name Here", "Port with a long name 1"},
                      {"Some Very Long Client Name Here", "Port with a long name 1"}});
    EXPECT_EQ(names[0], "Arvane MIDI 1");
    EXPECT_EQ(names[1], "Belmic:out");
    EXPECT_EQ(names[2], "Arvane MIDI 1 #2");
    EXPECT_NE(names[3], names[4]);
    EXPECT_LE(names[4].size(), PortNameChars);
    EXPECT_EQ(names[4].substr(names[4].size() - 3), " #2");
}

} // namespace
