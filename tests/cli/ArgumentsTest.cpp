// The command line: what each accepted form means, and a one-line reason for
// each form that is refused.

#include "tools/velcadi-cli/Arguments.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Returns the variant as ParseArguments made it, options or a TUsageError, so the refusal test can
// look at the error itself; tests of accepted forms go through Accepted instead. Taking the vector
// by value lets a call pass a braced list of words.
std::variant<TCliOptions, TUsageError> Parse(std::vector<std::string> args) {
    return ParseArguments(args);
}

// Unwraps the options of a command line that should parse. A refusal is recorded with ADD_FAILURE,
// since GoogleTest's fatal assertions need a function returning void; the caller then goes on with
// default options, so its own expectations may fail as well. The first failure reported, with the
// arguments and the message, is the one to read.
TCliOptions Accepted(std::vector<std::string> args) {
    auto parsed = Parse(args);
    if (const auto* error = std::get_if<TUsageError>(&parsed)) {
        ADD_FAILURE() << testing::PrintToString(args) << ": " << error->message;
        // Leaving here matters: std::get below would throw std::bad_variant_access while the
        // variant holds the error.
        return {};
    }
    return std::get<TCliOptions>(parsed);
}

TEST(Arguments, RequestTakesItsPortsModelFileAndTimeout) {
    // Mixes the spellings on purpose: a value as the next word, a value joined with "=", and the
    // short -o.
    const TCliOptions o = Accepted({"request", "--out", "1", "--in=korbane", "--model", "dalvex",
                                    "-o", "backup.syx", "--timeout", "2.5"});
    EXPECT_EQ(o.command, TCommand::Request);
    // Ports stay text at this stage, whether a number or a name was given.
    EXPECT_EQ(o.outPort, "1");
    EXPECT_EQ(o.inPort, "korbane");
    EXPECT_EQ(o.model, 0x45);
    EXPECT_EQ(o.outputFile, "backup.syx");
    // Seconds with a fraction become whole milliseconds: 2.5 s is 2500 ms.
    EXPECT_EQ(o.timeout, 2500ms);

    EXPECT_EQ(Accepted({"request", "--out", "1", "--in", "1", "--model", "0x42", "--output=b.syx"})
                  .timeout,
              DefaultReplyTimeout);
    // The longest wait and the shortest, rounded up to a whole millisecond.
    EXPECT_EQ(Accepted({"request", "--out", "1", "--in", "1", "--model", "0x42", "-o", "b.syx",
                        "--timeout", "86400"})
                  .timeout,
              MaxReplyTimeout);
    // 0.0000001 s is 0.0001 ms, which cutting off or rounding to nearest would turn into a wait of
    // 0 ms.
    EXPECT_EQ(Accepted({"request", "--out", "1", "--in", "1", "--model", "0x42", "-o", "b.syx",
                        "--timeout", "0.0000001"})
                  .timeout,
              1ms);
}

TEST(Arguments, SendIsPacedAtTheWindowsDefaultSpeedUnlessToldOtherwise) {
    const TCliOptions paced = Accepted({"send", "--out", "Korbane", "dump.syx"});
    EXPECT_EQ(paced.command, TCommand::Send);
    EXPECT_EQ(paced.dumpFile, "dump.syx");
    EXPECT_EQ(paced.speed, 100);
    EXPECT_FALSE(paced.fast);

    // 1000 is the highest speed taken; the refusal rows below try 1001.
    EXPECT_EQ(Accepted({"send", "--speed", "1000", "--out", "0", "d.syx"}).speed, 1000);
    EXPECT_TRUE(Accepted({"send", "--out", "0", "--fast", "d.syx"}).fast);
    // After "--" a word that looks like an option is the file.
    EXPECT_EQ(Accepted({"send", "--out", "0", "--", "--fast"}).dumpFile, "--fast");
}

TEST(Arguments, VerifyNeedsNoModel) {
    // The flag stands after the file here and before it in the send test: options and files may
    // come in either order. The same line without --model would be refused for request.
    const TCliOptions o = Accepted({"verify", "--out", "0", "--in", "0", "d.syx", "--fast"});
    EXPECT_EQ(o.command, TCommand::Verify);
    EXPECT_FALSE(o.model);
    EXPECT_TRUE(o.fast);
}

// diff takes two files; backup a folder and how many to keep; selftest its
// paced rounds and its longest message.
TEST(Arguments, TheNewCommandsTakeTheirFilesFolderAndRounds) {
    const TCliOptions diff = Accepted({"diff", "--all", "a.syx", "b.syx"});
    EXPECT_EQ(diff.command, TCommand::Diff);
    // The first file lands in the field that send uses for its only one, the second in a field of
    // its own, so the order on the command line is kept.
    EXPECT_EQ(diff.dumpFile, "a.syx");
    EXPECT_EQ(diff.secondFile, "b.syx");
    EXPECT_TRUE(diff.all);

    const TCliOptions backup = Accepted(
        {"backup", "--out", "2", "--in", "3", "--model", "corsim", "--dir", "kept", "--keep", "5"});
    EXPECT_EQ(backup.command, TCommand::Backup);
    EXPECT_EQ(backup.folder, "kept");
    EXPECT_EQ(backup.keep, 5);
    EXPECT_EQ(backup.model, 0x44);

    // With neither option given, the rounds run from the fastest speed down, and the longest
    // message is the upper end of the range --max-size accepts, 7 to 32999.
    const TCliOptions plain = Accepted({"selftest", "--out", "1", "--in", "1"});
    EXPECT_EQ(plain.speeds, (std::vector<int>{1000, 300, 100}));
    EXPECT_EQ(plain.maxSize, 32999u);
    const TCliOptions short_ = Accepted(
        {"selftest", "--out", "1", "--in", "1", "--speeds", "500,50", "--max-size", "2055"});
    EXPECT_EQ(short_.speeds, (std::vector<int>{500, 50}));
    EXPECT_EQ(short_.maxSize, 2055u);
    // The word "none" is a valid value that gives an empty list, which differs from leaving
    // --speeds out: that gives the three default rounds.
    EXPECT_TRUE(
        Accepted({"selftest", "--out", "1", "--in", "1", "--speeds", "none"}).speeds.empty());
}

TEST(Arguments, HelpWinsWhereverItStands) {
    // The send row has an unknown option and no --out, either of which is refused on its own, so
    // help has to be recognised before such errors are reported.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"send", "--bogus", "-h"}, {"ports", "--help"}})
        EXPECT_EQ(Accepted(args).command, TCommand::Help) << testing::PrintToString(args);
    // The counterpart of the last row above: without --help the same word is the ports command.
    EXPECT_EQ(Accepted({"ports"}).command, TCommand::Ports);
}

TEST(Arguments, VersionWinsOverAllButHelp) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"send", "--bogus", "--version"}, {"ports", "--version"}})
        EXPECT_EQ(Accepted(args).command, TCommand::Version) << testing::PrintToString(args);
    // Help comes second here and still wins, so the choice does not go by position.
    EXPECT_EQ(Accepted({"--version", "--help"}).command, TCommand::Help);
    // Words after "--" are files, so the search for --version has to stop there.
    EXPECT_EQ(Accepted({"send", "--out", "0", "--", "--version"}).dumpFile, "--version");
}

TEST(Arguments, RefusedCommandLinesSayWhatIsWrong) {
    // Each reason is a fragment looked for within the message, so the wording around it may
    // change. Where a line has two faults, the row also fixes which is reported: "send --out"
    // lacks a dump file too, but the missing value is named. Limits are tried just outside: speed
    // 1001, size 6, and a timeout of 86400.001 s, one millisecond over a day.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows{
        {{}, "no command"},
        {{"restore"}, "unknown command 'restore'"},
        {{"ports", "extra"}, "unexpected argument 'extra'"},
        {{"ports", "--out", "1"}, "--out does not apply to ports"},
        {{"send", "d.syx"}, "send needs --out"},
        {{"send", "--out", "1"}, "send needs a dump file"},
        {{"send", "--out", "1", "a.syx", "b.syx"}, "send takes one dump file"},
        {{"send", "--out"}, "--out needs a value"},
        {{"send", "--out=", "d.syx"}, "--out needs a port"},
        {{"send", "--out", "1", "--out", "2", "d.syx"}, "--out given twice"},
        {{"send", "--out", "1", "--fast=yes", "d.syx"}, "--fast takes no value"},
        {{"send", "--out", "1", "--fast", "--speed", "9", "d.syx"}, "exclude each other"},
        {{"send", "--out", "1", "--speed", "1001", "d.syx"}, "from 1 to 1000"},
        {{"send", "--out", "1", "--speed", "12x", "d.syx"}, "from 1 to 1000"},
        {{"send", "--out", "1", "--timeout", "5", "d.syx"}, "--timeout does not apply to send"},
        {{"send", "--out", "1", "--verbose", "d.syx"}, "unknown option '--verbose'"},
        {{"request", "--in", "1", "--model", "belmic", "-o", "f"}, "request needs --out"},
        {{"request", "--out", "1", "--in", "1", "-o", "f"}, "request needs --model"},
        {{"request", "--out", "1", "--in", "1", "--model", "belmic"}, "request needs --output"},
        {{"request", "--out", "1", "--in", "1", "--model", "0x46", "-o", "f"}, "unknown model"},
        {{"request", "--out", "1", "--in", "1", "--model", "b", "-o", "f"}, "unknown model 'b'"},
        {{"verify", "--out", "1", "--in", "1", "--timeout", "-1", "d"}, "seconds above 0"},
        {{"verify", "--out", "1", "--in", "1", "--timeout", "nan", "d"}, "seconds above 0"},
        {{"verify", "--out", "1", "--in", "1", "--timeout", "90000", "d"}, "at most a day"},
        // Numbers past what their types hold are out of range like any other.
        {{"verify", "--out", "1", "--in", "1", "--timeout",
          "99999999999999999999999999999999999999999999", "d"},
         "at most a day"},
        {{"verify", "--out", "1", "--in", "1", "--timeout", "86400.001", "d"}, "at most a day"},
        {{"send", "--out", "1", "--speed", "99999999999999999999", "d.syx"}, "from 1 to 1000"},
        {{"request", "--out", "1", "--in", "1", "--model", "99999999999999999999", "-o", "f"},
         "unknown model"},
        {{"diff", "a.syx"}, "diff needs two dump files"},
        {{"diff", "--fast", "a.syx", "b.syx"}, "--fast does not apply to diff"},
        {{"backup", "--out", "1", "--in", "1", "--model", "belmic"}, "backup needs --dir"},
        {{"backup", "--out", "1", "--in", "1", "--model", "belmic", "--dir", "d", "--keep", "0"},
         "from 1 to 100000"},
        {{"selftest", "--out", "1"}, "selftest needs --in"},
        {{"selftest", "--out", "1", "--in", "1", "--speeds", "1000,,100"}, "separated by commas"},
        {{"selftest", "--out", "1", "--in", "1", "--speeds", "2000"}, "from 1 to 1000"},
        {{"selftest", "--out", "1", "--in", "1", "--max-size", "6"}, "from 7 to 32999"},
    };
    for (const auto& [args, reason] : rows) {
        const auto parsed = Parse(args);
        const auto* error = std::get_if<TUsageError>(&parsed);
        // Fatal because the pointer is dereferenced next; the rows after an accepted one are then
        // not tried. The checks below let the loop go on.
        ASSERT_NE(error, nullptr) << testing::PrintToString(args) << " was accepted";
        EXPECT_NE(error->message.find(reason), std::string::npos)
            << testing::PrintToString(args) << ": " << error->message;
        EXPECT_EQ(error->message.find('\n'), std::string::npos) << "one line";
    }
}

TEST(Arguments, ModelsByNameInAnyCaseOrByIdentifierByte) {
    // Identifiers run from 0x42 to 0x45, with 0x41 and 0x46 as the refused neighbours. Decimal
    // works too: 67 is 4 * 16 + 3, or 0x43. The whole text has to match, so a shortened name, a
    // bare "0x" and a trailing space give no model.
    const std::vector<std::pair<std::string, std::optional<unsigned char>>> rows{
        {"Arvane", 0x42},
        {"belmic", 0x43},
        {"CORSIM", 0x44},
        {"dAlVeX", 0x45},
        {"0x42", 0x42},
        {"0X45", 0x45},
        {"67", 0x43},
        {"0x41", std::nullopt},
        {"0x46", std::nullopt},
        {"Belmi", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"0x43 ", std::nullopt},
    };
    for (const auto& [text, model] : rows)
        EXPECT_EQ(ParseModel(text), model) << "'" << text << "'";
}

} // namespace
