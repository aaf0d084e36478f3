#include "midi/backends/PortNames.h"

#include <gtest/gtest.h>

#include <set>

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
        // A kernel driver's port as the sequencer's tools show it; the client's
        // name ends after a whole word, not in "0-".
        {{"Virtual Raw MIDI 0-0", "VirMIDI 0-0     "}, "Virtual Raw MIDI:VirMIDI 0-0"},
        // Never half a character: 30 ASCII bytes and an "é" of two.
        {{"", std::string(30, 'a') + "\xC3\xA9"}, std::string(30, 'a')},
        {{"Cl\xC3\xA9ment Synth Ensemble", "Orchestra 1"}, "Cl\xC3\xA9ment Synth:Orchestra 1"},
        {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::string(29, 'p')},
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9:" + std::string(22, 'p')},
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

// A number is never one that another port already carries, and the list stays
// unique however the names collide.
TEST(FitPortNames, NumbersNeverCollideWithOtherNames) {
    const std::string longName(PortNameChars, 'x');
    const auto names = FitPortNames({{"", "Port"},
                                     {"", "Port #2"},
                                     {"", "Port"},
                                     {"", longName},
                                     {"", longName + "y"},
                                     {"", longName.substr(0, PortNameChars - 3) + " #2"}});
    EXPECT_EQ(names[0], "Port");
    EXPECT_EQ(names[1], "Port #2");
    EXPECT_EQ(names[2], "Port #3");
    EXPECT_EQ(names[3], longName);
    EXPECT_EQ(names[4], longName.substr(0, PortNameChars - 3) + " #3");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const auto& name : names) {
        EXPECT_LE(name.size(), PortNameChars);
    }
}

TEST(CutName, KeepsWholeCharactersAndDropsTrailingBlanks) {
    EXPECT_EQ(CutName("short", 31), "short");
    EXPECT_EQ(CutName("two words", 4), "two");
    EXPECT_EQ(CutName("\xC3\xA9t\xC3\xA9", 4), "\xC3\xA9t");
    EXPECT_EQ(CutName("\xC3\xA9t\xC3\xA9", 1), "");
    EXPECT_EQ(CutName("\xE2\x82\xAC euro", 2), ""); // a three-byte character whole or not at all
}

} // namespace
