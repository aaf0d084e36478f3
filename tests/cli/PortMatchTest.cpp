// Naming a port: by its number or by part of its name, and what is refused.

#include "tools/velcadi-cli/PortMatch.h"

#include <gtest/gtest.h>

namespace {

using Kind = TPortMatch::TKind;

// A port's number is its place in this list, counted from 0. "Korbane Emulator" is also the start
// of the name after it, and the last two names are equal.
const std::vector<std::string> Names{"Midi Through Port-0",
                                     "USB Korbane MIDI 1",
                                     "Korbane Emulator",
                                     "Korbane Emulator 2",
                                     "Twin",
                                     "Twin"};

// Found comes with an index and no candidates; the other kinds come with index -1 and the ports to
// choose from.
struct Row {
    std::string wanted;
    Kind kind;
    int index;
    std::vector<int> candidates;
};

TEST(PortMatch, NumbersAndNamePartsFindOnePortOrSayWhichCandidatesThereAre) {
    const std::vector<int> every{0, 1, 2, 3, 4, 5};
    // Case is ignored, so "through" finds "Midi Through Port-0". With six names "5" is the last
    // valid number and "6" is already Unknown, as is a number too big for 64 bits, which must
    // neither wrap round to a port nor throw.
    const std::vector<Row> rows{
        {"0", Kind::Found, 0, {}},
        {"5", Kind::Found, 5, {}},
        {"6", Kind::Unknown, -1, every},
        {"99999999999999999999", Kind::Unknown, -1, every},
        {"through", Kind::Found, 0, {}},
        {"usb korbane", Kind::Found, 1, {}},
        {"korbane emulator", Kind::Found, 2, {}}, // a whole name beats a part of another
        {"emulator 2", Kind::Found, 3, {}},
        {"korbane", Kind::Ambiguous, -1, {1, 2, 3}},
        {"twin", Kind::Ambiguous, -1, {4, 5}}, // two of one name: only numbers tell them apart
        {"nonesuch", Kind::Unknown, -1, every},
        {"-1", Kind::Unknown, -1, every},
        {"", Kind::Unknown, -1, every},
    };
    for (const Row& row : rows) {
        const TPortMatch match = FindPort(Names, row.wanted);
        EXPECT_EQ(match.kind, row.kind) << "'" << row.wanted << "'";
        EXPECT_EQ(match.index, row.index) << "'" << row.wanted << "'";
        EXPECT_EQ(match.candidates, row.candidates) << "'" << row.wanted << "'";
    }
}

// Ports by both their names: the whole one as the system has it, and the one
// the window lists (cut to 31 bytes, numbered when two read the same).
const std::string LongStart = "Velcadi Long Client Name Common Start ";
const std::vector<TPortName> Ports{
    {LongStart + "A:in", "Velcadi Long Client Name:in"},
    {LongStart + "B:in", "Velcadi Long Client Name #2"},
    {"Bad\nName\x1b[31m:in", "Bad\nName\x1b[31m:in"},
    {"Arvane MIDI 1", "Arvane MIDI 1"},
    {"Arvane MIDI 1 #2", "Arvane MIDI 1 #2"},
    {"", ""}, // a port that could not describe itself
};

TEST(PortMatch, APortAnswersToItsWholeNameItsListedNameAndHowEitherIsShown) {
    const std::vector<int> every{0, 1, 2, 3, 4, 5};
    const std::vector<Row> rows{
        {LongStart + "b:IN", Kind::Found, 1, {}},
        {LongStart + "A", Kind::Found, 0, {}},
        {"Velcadi Long Client Name #2", Kind::Found, 1, {}},
        {"Velcadi Long Client Name:in", Kind::Found, 0, {}},
        {LongStart, Kind::Ambiguous, -1, {0, 1}},
        {"Bad\nName", Kind::Found, 2, {}},                // as the system has it
        {"bad\\x0aname\\x1B[31m:in", Kind::Found, 2, {}}, // as it is shown
        {"Arvane MIDI 1", Kind::Found, 3, {}},
        {"MIDI 1 #2", Kind::Found, 4, {}},
        {"5", Kind::Found, 5, {}},
        {"\\x", Kind::Found, 2, {}},
        {"Nonesuch", Kind::Unknown, -1, every},
    };
    for (const Row& row : rows) {
        const TPortMatch match = FindPort(Ports, row.wanted);
        EXPECT_EQ(match.kind, row.kind) << "'" << row.wanted << "'";
        EXPECT_EQ(match.index, row.index) << "'" << row.wanted << "'";
        EXPECT_EQ(match.candidates, row.candidates) << "'" << row.wanted << "'";
    }
}

TEST(PortMatch, NothingAnswersWhenThereAreNoPorts) {
    const std::vector<TPortName> none;
    EXPECT_EQ(FindPort(none, "0").kind, Kind::Unknown);
    EXPECT_EQ(FindPort(none, "korbane").kind, Kind::Unknown);
}

} // namespace
