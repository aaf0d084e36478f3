/*
 * Feeds raw MIDI bytes to the parser and compares what it reports with a list of expected texts. A
 * recording sink turns each callback into one string, in the order of the calls, so a single
 * vector comparison checks content, grouping and order together. The table cases pass their whole
 * input in one call; two further tests split a stream over several calls and reset the parser
 * inside a SysEx, where its state has to carry over or be forgotten.
 */
#include "midi/detail/InputParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using velcadi::midi::InputParser;
using Bytes = std::vector<std::uint8_t>;

// Writes each event as text: "S 643C90" a short message, "X F0 01" SysEx bytes, "E" an end
// at an F7, "E cut" an end where another message cut the SysEx off.
class Recorder : public InputParser::Sink {
public:
    std::vector<std::string> events;

    // The status is in the lowest byte with the data above it, so 90 3C 64 prints as 643C90; with
    // one data byte, C5 07 prints as 0007C5.
    void ShortMessage(DWORD message) override {
        char text[16];
        std::snprintf(text, sizeof text, "S %06X", static_cast<unsigned>(message));
        events.emplace_back(text);
    }
    void SysExBytes(std::span<const std::uint8_t> bytes) override {
        std::string text = "X";
        for (const std::uint8_t byte : bytes) {
            // Just enough for a space, two hex digits and the terminator.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(byte));
            text += hex;
        }
        events.push_back(text);
    }
    void SysExEnd(bool cutOff) override { events.emplace_back(cutOff ? "E cut" : "E"); }
};

struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    Bytes input;
    std::vector<std::string> events;
};

class InputParserCases : public testing::TestWithParam<ParseCase> {};

TEST_P(InputParserCases, SplitsTheStreamIntoMessages) {
    InputParser parser;
    Recorder recorder;
    parser.Feed(GetParam().input, recorder);
    EXPECT_EQ(recorder.events, GetParam().events);
}

// In RunningStatus, 3E 00 has no status of its own and reuses 90, giving 003E90. After F2, F6 or a
// SysEx, such loose data gives no event.
INSTANTIATE_TEST_SUITE_P(
    Messages, InputParserCases,
    testing::Values(
        ParseCase{"NoteOn", {0x90, 0x3C, 0x64}, {"S 643C90"}},
        ParseCase{"RunningStatus", {0x90, 0x3C, 0x64, 0x3E, 0x00}, {"S 643C90", "S 003E90"}},
        ParseCase{"ProgramChangeHasOneDataByte", {0xC5, 0x07, 0x08}, {"S 0007C5", "S 0008C5"}},
        ParseCase{"PitchBend", {0xE0, 0x00, 0x40}, {"S 4000E0"}},
        ParseCase{"SongPositionHasNoRunningStatus", {0xF2, 0x01, 0x02, 0x03, 0x04}, {"S 0201F2"}},
        ParseCase{"SystemCommonEndsRunningStatus",
                  {0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x00},
                  {"S 643C90", "S 0000F6"}},
        ParseCase{"StrayDataAndUndefinedBytesAreIgnored", {0x3C, 0x64, 0xF4, 0xF5, 0xF7}, {}},
        ParseCase{
            "RealTimeBetweenStatusAndData", {0x90, 0xF8, 0x3C, 0x64}, {"S 0000F8", "S 643C90"}},
        ParseCase{"SysEx", {0xF0, 0x01, 0x02, 0xF7}, {"X F0 01 02 F7", "E"}},
        ParseCase{"RealTimeInsideSysExDoesNotBreakIt",
                  {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xF7},
                  {"X F0 01", "S 0000F8", "X 02", "S 0000FE", "X F7", "E"}},
        ParseCase{"StatusByteCutsSysExOff",
                  {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64},
                  {"X F0 01 02", "E cut", "S 643C90"}},
        ParseCase{"NewSysExCutsTheOldOneOff",
                  {0xF0, 0x01, 0xF0, 0x02, 0xF7},
                  {"X F0 01", "E cut", "X F0 02 F7", "E"}},
        ParseCase{"SysExEndsRunningStatus",
                  {0x90, 0x3C, 0x64, 0xF0, 0xF7, 0x3C, 0x64},
                  {"S 643C90", "X F0 F7", "E"}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(InputParser, JoinsMessagesThatArriveInPieces) {
    InputParser parser;
    Recorder recorder;
    // SysEx bytes are passed on with each call, not held until F7, whereas the note-on spread over
    // the last three pieces is reported once, when 64 completes it.
    for (const Bytes& piece :
         {Bytes{0xF0, 0x01}, Bytes{0x02, 0x03}, Bytes{0xF7, 0x90}, Bytes{0x3C}, Bytes{0x64}})
        parser.Feed(piece, recorder);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"X F0 01", "X 02 03", "X F7", "E", "S 643C90"}));
}

TEST(InputParser, ResetForgetsTheSysExInProgress) {
    InputParser parser;
    Recorder recorder;
    parser.Feed(Bytes{0xF0, 0x01}, recorder);
    EXPECT_TRUE(parser.InSysEx());
    // The reset reports no end, not even a cut-off one, and the 02 F7 that follow count as stray
    // bytes.
    parser.Reset();
    parser.Feed(Bytes{0x02, 0xF7}, recorder);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"X F0 01"}));
}

} // namespace
