// Which port a list keeps while the system's ports come and go, as a table
// of steps: the user's choice, a port that went while open, and lists made
// again with what each selects and opens again.

#include "app/PortKeeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TNames = std::vector<std::string>;

struct TStep {
    enum { Choose, Lose } kind;
    std::string name;
};

struct TCase {
    std::string name;
    std::vector<TStep> steps;
    // The list made again after the steps.
    bool open;
    int openRow;
    TNames names;
    TPortRefresh expected;
    std::string keptName;
};

void PrintTo(const TCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const TNames Three{"Arvane", "Belmic", "Corsim"};

class PortKeeperTest : public ::testing::TestWithParam<TCase> {};

TEST_P(PortKeeperTest, MakingTheListAgain) {
    const TCase& testCase = GetParam();
    TKeptPort port;
    for (const TStep& step : testCase.steps) {
        if (step.kind == TStep::Choose)
            port.Choose(step.name);
        else
            port.Lose(step.name);
    }
    const TPortRefresh refresh = port.Refresh(testCase.open, testCase.openRow, testCase.names);
    EXPECT_EQ(refresh.lose, testCase.expected.lose);
    EXPECT_EQ(refresh.selected, testCase.expected.selected);
    EXPECT_EQ(refresh.reopen, testCase.expected.reopen);
    EXPECT_EQ(port.Name(), testCase.keptName);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PortKeeperTest,
    ::testing::Values(
        // An open port is kept by its device: its row moves, and a new name
        // for it is the name kept.
        TCase{"OpenPortMovesWithItsDevice",
              {{TStep::Choose, "Belmic"}},
              true,
              0,
              TNames{"Belmic 2", "Arvane"},
              {false, 0, -1},
              "Belmic 2"},
        TCase{"OpenPortNoLongerListedIsLost",
              {{TStep::Choose, "Belmic"}},
              true,
              -1,
              TNames{"Arvane"},
              {true, -1, -1},
              "Belmic"},
        // A port of the same name that comes in its place is the one to open.
        TCase{"OpenPortReplacedUnderItsNameIsOpenedAgain",
              {{TStep::Choose, "Belmic"}},
              true,
              -1,
              Three,
              {true, 1, 1},
              "Belmic"},
        TCase{"LostPortListedAgainIsOpenedAgain",
              {{TStep::Choose, "Corsim"}, {TStep::Lose, "Corsim"}},
              false,
              -1,
              Three,
              {false, 2, 2},
              "Corsim"},
        TCase{"LostPortStillAwayIsWaitedFor",
              {{TStep::Lose, "Dalvex"}},
              false,
              -1,
              Three,
              {false, -1, -1},
              "Dalvex"},
        // The user's choice after a loss replaces the port waited for.
        TCase{"ChoiceForgetsALostPort",
              {{TStep::Lose, "Corsim"}, {TStep::Choose, "Arvane"}},
              false,
              -1,
              Three,
              {false, 0, -1},
              "Arvane"},
        // A chosen port that would not open stays selected and is not opened
        // by a refresh: only a lost one comes back by itself.
        TCase{"ChosenPortThatWouldNotOpenStaysSelected",
              {{TStep::Choose, "Belmic"}},
              false,
              -1,
              Three,
              {false, 1, -1},
              "Belmic"},
        TCase{"NoneStaysNone", {{TStep::Choose, ""}}, false, -1, Three, {false, -1, -1}, ""},
        // A port whose name could not be had is never found by name.
        TCase{"NamelessLostPortIsNotFoundByName",
              {{TStep::Lose, ""}},
              false,
              -1,
              TNames{"", "Arvane"},
              {false, -1, -1},
              ""}),
    [](const ::testing::TestParamInfo<TCase>& info) { return info.param.name; });

TEST(PortKeeper, ListsFallBehindTheServicesChangeCount) {
    TPortKeeper keeper;
    keeper.Listed(7);
    EXPECT_FALSE(keeper.Behind(7));
    EXPECT_TRUE(keeper.Behind(8));
    // The count may wrap: any other value is a change.
    EXPECT_TRUE(keeper.Behind(0));
}

// Lists that leave ports out are news once for each count, said or not, and
// again after the lists have held every port.
TEST(PortKeeper, PortsLeftOutAreNewsUntilSaid) {
    const TListedPorts fit{5, 5}, twelve{12, 12}, of15{12, 15}, of16{12, 16};
    struct TListing {
        TListedPorts output, input;
        bool news;
        bool said; // the window could say it
    };
    // The fourth is not said, so the fifth is news still; the last is news
    // again, as every port was listed before it.
    const TListing listings[] = {
        {fit, twelve, false, true}, {of15, fit, true, true},    {of15, fit, false, true},
        {of15, of15, true, false},  {of15, of15, true, true},   {of15, of15, false, true},
        {of16, of15, true, true},   {twelve, fit, false, true}, {of16, of15, true, true},
    };
    TPortKeeper keeper;
    int step = 0;
    for (const TListing& listing : listings) {
        SCOPED_TRACE(step++);
        EXPECT_EQ(keeper.LeftOutNews(listing.output, listing.input), listing.news);
        if (listing.news && listing.said)
            keeper.LeftOutSaid(listing.output, listing.input);
    }
}

} // namespace
