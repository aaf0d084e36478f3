#include "midi/backends/PortNames.h"
#include "midi/components/ShownName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

// The names the backends give as whole ones: what the services keep beside
// the cut name, and how two ports whose names differ past the cut are told apart.
TEST(WholePortName, IsTheFittedNameUncut) {
    const std::string longStart(40, 'A');
    const std::vector<NameCase> cases = {
        {{"VelcadiPeer", "in_1"}, "VelcadiPeer:in_1"},
        {{"Arvane", "Arvane MIDI 1"}, "Arvane MIDI 1"},
        {{"  Padded ", " port "}, "Padded:port"},
        {{"", "lonely"}, "lonely"},
        {{"Client", ""}, "Client"},
        {{"Virtual Raw MIDI 0-0", "VirMIDI 0-0     "}, "Virtual Raw MIDI 0-0:VirMIDI 0-0"},
        {{longStart + "X", "in"}, longStart + "X:in"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WholePortName(c.label), c.expected) << c.label.client << ':' << c.label.port;
    }
    // Cut, the two long ones read the same but for the number.
    const auto fitted = FitPortNames({{longStart + "X", "in"}, {longStart + "Y", "in"}});
    EXPECT_EQ(fitted[1], CutName(fitted[0], PortNameChars - 3) + " #2");
}

TEST(NumberEqualNames, NumbersUncutNamesWithoutCuttingThem) {
    const std::string longName(PortNameChars + 10, 'x');
    std::vector<std::string> names = {longName, longName, "Arvane MIDI 1", "Arvane MIDI 1"};
    NumberEqualNames(names, std::string::npos);
    EXPECT_EQ(names, (std::vector<std::string>{longName, longName + " #2", "Arvane MIDI 1",
                                               "Arvane MIDI 1 #2"}));
}

struct ShownCase {
    std::string name;
    std::string text, screen, asciiScreen; // as each view shows it
};

TEST(ShownName, EscapesWhatWouldSplitALineOrDriveATerminal) {
    const std::vector<ShownCase> cases = {
        {"Korbane Emulator:in", "Korbane Emulator:in", "Korbane Emulator:in",
         "Korbane Emulator:in"},
        // Control bytes, everywhere: a newline, an escape sequence, a bell, DEL.
        {"Bad\nName\x1b[31m:in\x07\x7f", "Bad\\x0aName\\x1b[31m:in\\x07\\x7f",
         "Bad\\x0aName\\x1b[31m:in\\x07\\x7f", "Bad\\x0aName\\x1b[31m:in\\x07\\x7f"},
        // A backslash is doubled, so that no name reads as another's escape.
        {"a\\x0a", "a\\\\x0a", "a\\\\x0a", "a\\\\x0a"},
        // A C1 control (CSI) written in UTF-8, and alone as a byte.
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J", "\\xc2\\x9b2J", "\\xc2\\x9b2J"},
        {"\x9b"
         "2J",
         "\\x9b2J", "\\x9b2J", "\\x9b2J"},
        // Bytes that are no UTF-8: a stray byte, an overlong form, a
        // surrogate, a character cut off at the end.
        {"\xff\xc0\xaf\xed\xa0\x80\xe2\x82", "\\xff\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82",
         "\\xff\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82", "\\xff\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82"},
        // Letters beyond ASCII, and a character of four bytes.
        {"\xc3\x9cn\xc3\xaf"
         "code \xf0\x9f\x8e\xb9",
         "\xc3\x9cn\xc3\xaf"
         "code \xf0\x9f\x8e\xb9",
         "\xc3\x9cn\xc3\xaf"
         "code \xf0\x9f\x8e\xb9",
         "\\xc3\\x9cn\\xc3\\xafcode \\xf0\\x9f\\x8e\\xb9"},
        // A right-to-left override, a zero-width space, a line separator and a
        // noncharacter show nothing, or turn the text around, on a screen.
        {"ab\xe2\x80\xae\xe2\x80\x8b\xe2\x80\xa8\xef\xbf\xbf",
         "ab\xe2\x80\xae\xe2\x80\x8b\xe2\x80\xa8\xef\xbf\xbf",
         "ab\\xe2\\x80\\xae\\xe2\\x80\\x8b\\xe2\\x80\\xa8\\xef\\xbf\\xbf",
         "ab\\xe2\\x80\\xae\\xe2\\x80\\x8b\\xe2\\x80\\xa8\\xef\\xbf\\xbf"},
        {std::string("nul\0in", 6), "nul\\x00in", "nul\\x00in", "nul\\x00in"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownName(c.name, NameView::Text), c.text) << c.name;
        EXPECT_EQ(ShownName(c.name, NameView::Screen), c.screen) << c.name;
        EXPECT_EQ(ShownName(c.name, NameView::AsciiScreen), c.asciiScreen) << c.name;
    }
}

// Names that a screen would show alike, or not at all, never read the same.
TEST(ShownName, TellsApartNamesThatWouldLookAlike) {
    const std::vector<std::string> names = {
        "Twin",     "Twin\x01",     "Twin\x02",       "Twin\\x01",   "Twin\xe2\x80\x8b", "Twin\xff",
        "Twin\xfe", "Twin\xc3\xa9", "Twin\\xc3\\xa9", "Twin\\\\x01", "\xe2\x80\xaeniwT",
    };
    for (const NameView view : {NameView::Text, NameView::Screen, NameView::AsciiScreen}) {
        std::set<std::string> shown;
        for (const auto& name : names) {
            shown.insert(ShownName(name, view));
        }
        EXPECT_EQ(shown.size(), names.size()) << static_cast<int>(view);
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
