/*
 * Turns the words of a command line into a TCliOptions, or into a TUsageError for the first thing
 * found wrong. Two tables drive it: Options holds the spelling of each option and whether it takes
 * a value, Commands() the options each command allows and needs and its number of files.
 * ParseArguments looks for help and version first, then finds the command, walks the other words
 * from left to right, and last checks what only the whole line can show. The small parsers return
 * an empty optional for bad text and leave the wording of the error to ParseArguments.
 */
#include "tools/velcadi-cli/Arguments.h"

#include "app/DeviceModel.h"
#include "tools/velcadi-cli/TextMatch.h"

#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace {

// A new option needs a value here, a row in Options, a place in the sets of the commands that take
// it and a case in the switch of ParseArguments.
enum class TOption {
    Out,
    In,
    Model,
    Output,
    Timeout,
    Speed,
    Fast,
    All,
    Dir,
    Keep,
    Speeds,
    MaxSize
};

struct TOptionInfo {
    TOption option;
    std::string_view longName;
    std::string_view shortName; // empty when there is none
    bool takesValue;
};

// The order of the rows shows in one place: the check for missing options walks this table, so a
// bare "request" is told that it needs --out, the first of the four it lacks.
constexpr std::array<TOptionInfo, 12> Options{{
    {TOption::Out, "--out", "", true},
    {TOption::In, "--in", "", true},
    {TOption::Model, "--model", "", true},
    {TOption::Output, "--output", "-o", true},
    {TOption::Timeout, "--timeout", "", true},
    {TOption::Speed, "--speed", "", true},
    {TOption::Fast, "--fast", "", false},
    {TOption::All, "--all", "", false},
    {TOption::Dir, "--dir", "", true},
    {TOption::Keep, "--keep", "", true},
    {TOption::Speeds, "--speeds", "", true},
    {TOption::MaxSize, "--max-size", "", true},
}};

// An option outside allowed is refused as soon as it is met, so required has to be a subset of
// allowed, or no command line could satisfy the command.
struct TCommandInfo {
    TCommand command;
    std::string_view name;
    std::set<TOption> allowed;
    std::set<TOption> required;
    std::size_t files; // dump files it takes
};

// The table is built on the first call and lives until the program ends, so the pointer
// ParseArguments keeps into it stays valid.
const std::array<TCommandInfo, 7>& Commands() {
    using enum TOption;
    static const std::array<TCommandInfo, 7> Table{{
        {TCommand::Ports, "ports", {}, {}, 0},
        {TCommand::Request,
         "request",
         {Out, In, Model, Output, Timeout},
         {Out, In, Model, Output},
         0},
        {TCommand::Send, "send", {Out, Speed, Fast}, {Out}, 1},
        // Without --model, verify asks for the model the file's dump names.
        {TCommand::Verify, "verify", {Out, In, Model, Speed, Fast, Timeout}, {Out, In}, 1},
        {TCommand::Diff, "diff", {All}, {}, 2},
        {TCommand::Backup,
         "backup",
         {Out, In, Model, Dir, Keep, Timeout},
         {Out, In, Model, Dir},
         0},
        {TCommand::SelfTest, "selftest", {Out, In, Speeds, MaxSize}, {Out, In}, 0},
    }};
    return Table;
}

// Only whole spellings match, so --mod is not taken for --model. Without the test for an empty
// short name, an empty key would match the first option that has none.
const TOptionInfo* FindOption(std::string_view key) {
    for (const TOptionInfo& info : Options)
        if (key == info.longName || (!info.shortName.empty() && key == info.shortName))
            return &info;
    return nullptr;
}

bool IsHelpWord(std::string_view word) {
    return word == "--help" || word == "-h";
}

constexpr std::string_view VersionWord = "--version";

TUsageError Error(std::string message) {
    return TUsageError{std::move(message)};
}

// A whole decimal integer, nothing before or after it.
std::optional<long> ParseInteger(std::string_view text, int base = 10) {
    long value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign. For "12x" it succeeds but stops at the x,
    // which is why stop is compared with the end; a number too large for a long sets failure.
    const auto [stop, failure] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || failure != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

// Seconds as a decimal number (10, 2.5), above 0, rounded up to whole milliseconds.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    // The fixed format knows no exponent, so "1e3" stops at the e and is refused. "inf" and "nan"
    // do parse, hence the test for a finite number below.
    const auto [stop, failure] =
        std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    if (text.empty() || failure != std::errc{} || stop != end || !std::isfinite(seconds) ||
        seconds <= 0)
        return std::nullopt;
    // Compared while still seconds: a count of milliseconds past the range
    // of its integer is undefined.
    const std::chrono::duration<double> asked(seconds);
    if (asked > MaxReplyTimeout)
        return std::nullopt;
    // Rounding up keeps a tiny time from becoming a timeout of 0: 0.0001 seconds gives 1
    // millisecond, and 2.5 gives 2500.
    return std::chrono::ceil<std::chrono::milliseconds>(asked);
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// "1000,300,100": paced speeds, each in the send's range; "none" for no paced round.
std::optional<std::vector<int>> ParseSpeeds(std::string_view text) {
    std::vector<int> speeds;
    // An empty list is a valid answer, distinct from the empty optional that marks bad text.
    if (text == "none")
        return speeds;
    // For "300,100" the first turn reads 300 and cuts the text after the comma; the second finds
    // no comma, reads the rest, 100, and returns both. An empty piece, as a trailing comma leaves,
    // fails in ParseInteger.
    while (true) {
        const std::size_t comma = text.find(',');
        const std::optional<long> speed = ParseInteger(text.substr(0, comma));
        if (!speed || *speed < MinSendSpeed || *speed > MaxSendSpeed)
            return std::nullopt;
        speeds.push_back(static_cast<int>(*speed));
        if (comma == std::string_view::npos)
            return speeds;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

// Names are tried first, then a number, in base 16 after 0x and otherwise in base 10. So 0x43 and
// 67 mean the same model, while a bare 43 is decimal, below 66, and refused.
std::optional<unsigned char> ParseModel(std::string_view text) {
    for (int row = 0; row < DeviceModelCount; ++row)
        if (EqualsIgnoringCase(text, DeviceModelNames[static_cast<std::size_t>(row)]))
            return ModelIdentifier(row);
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::optional<long> value = hex ? ParseInteger(text.substr(2), 16) : ParseInteger(text);
    // The range is tested on the long, before the cast: 323 cut down to a byte would pass for 67.
    // The test relies on the identifiers running without gaps from the first row to the last.
    if (!value || *value < ModelIdentifier(0) || *value > ModelIdentifier(DeviceModelCount - 1))
        return std::nullopt;
    return static_cast<unsigned char>(*value);
}

std::variant<TCliOptions, TUsageError> ParseArguments(std::span<const std::string> args) {
    // The command starts as Help, so returning this untouched asks for the help text.
    TCliOptions result;
    if (args.empty())
        return Error("no command given");
    bool versionAsked = false;
    // This pass runs before any other check, so that help is given even on a line that is
    // otherwise wrong. It also sees words meant as option values: "send --out --help" asks for
    // help.
    for (const std::string& word : args) {
        if (word == "--")
            break;
        if (IsHelpWord(word))
            return result; // help, whatever else is there
        // Only noted, not returned at once, because a help word further on still wins.
        versionAsked = versionAsked || word == VersionWord;
    }
    // The plain word counts only in first place; in "send help" it is the name of a file.
    if (args[0] == "help")
        return result;
    if (versionAsked) {
        result.command = TCommand::Version; // the version, whatever else but help is there
        return result;
    }

    const TCommandInfo* command = nullptr;
    for (const TCommandInfo& info : Commands())
        if (args[0] == info.name)
            command = &info;
    if (command == nullptr)
        return Error("unknown command " + Quoted(args[0]));
    result.command = command->command;

    std::set<TOption> seen;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view word = args[i];
        // A lone dash and an empty word count as files too. Files may stand before, between or
        // after the options.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            files.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }

        std::string_view key = word;
        std::optional<std::string_view> value;
        // Only long options are split, at their first equals sign: --out=a=b has the value a=b,
        // while -o=x stays whole and is unknown. --out= gives an empty value rather than none, so
        // the next word is not used up as its value.
        if (const auto equals = word.find('='); word.starts_with("--") && equals != word.npos) {
            key = word.substr(0, equals);
            value = word.substr(equals + 1);
        }
        const TOptionInfo* info = FindOption(key);
        if (info == nullptr)
            return Error("unknown option " + Quoted(key));
        if (!command->allowed.contains(info->option))
            return Error(std::string(key) + " does not apply to " + std::string(command->name));
        // The set holds options, not spellings, so -o followed by --output counts as twice.
        if (!seen.insert(info->option).second)
            return Error(std::string(key) + " given twice");
        if (info->takesValue && !value) {
            if (i + 1 >= args.size())
                return Error(std::string(key) + " needs a value");
            // The next word is taken as it stands, even with a leading dash. Stepping i here keeps
            // the loop from reading it again as an option or a file.
            value = args[++i];
        } else if (!info->takesValue && value) {
            return Error(std::string(key) + " takes no value");
        }

        // From here on value is set exactly when the option's row has takesValue, so a case may
        // read *value only if its row says true.
        switch (info->option) {
        case TOption::Out:
        case TOption::In:
            if (value->empty())
                return Error(std::string(key) + " needs a port number or part of a port name");
            (info->option == TOption::Out ? result.outPort : result.inPort) = *value;
            break;
        case TOption::Model:
            result.model = ParseModel(*value);
            if (!result.model)
                return Error("unknown model " + Quoted(*value) +
                             ": give Arvane, Belmic, Corsim, Dalvex or 0x42 to 0x45");
            break;
        case TOption::Output:
            if (value->empty())
                return Error(std::string(key) + " needs a file name");
            result.outputFile = *value;
            break;
        case TOption::Timeout:
            if (const auto timeout = ParseSeconds(*value))
                result.timeout = *timeout;
            else
                return Error("--timeout needs seconds above 0 (and at most a day), not " +
                             Quoted(*value));
            break;
        case TOption::Speed:
            if (const auto speed = ParseInteger(*value);
                speed && *speed >= MinSendSpeed && *speed <= MaxSendSpeed)
                result.speed = static_cast<int>(*speed);
            else
                return Error("--speed needs bytes a second from " + std::to_string(MinSendSpeed) +
                             " to " + std::to_string(MaxSendSpeed) + ", not " + Quoted(*value));
            break;
        case TOption::Fast:
            result.fast = true;
            break;
        case TOption::All:
            result.all = true;
            break;
        case TOption::Dir:
            if (value->empty())
                return Error("--dir needs a folder");
            result.folder = *value;
            break;
        case TOption::Keep:
            // 0 is refused although it is the default: all backups are kept by leaving --keep out.
            if (const auto keep = ParseInteger(*value); keep && *keep >= 1 && *keep <= MaxKeep)
                result.keep = static_cast<int>(*keep);
            else
                return Error("--keep needs a number of backups from 1 to " +
                             std::to_string(MaxKeep) + ", not " + Quoted(*value));
            break;
        case TOption::Speeds:
            // The list given replaces the default speeds instead of adding to them.
            if (auto speeds = ParseSpeeds(*value))
                result.speeds = std::move(*speeds);
            else
                return Error("--speeds needs bytes a second from " + std::to_string(MinSendSpeed) +
                             " to " + std::to_string(MaxSendSpeed) +
                             " separated by commas, or none, not " + Quoted(*value));
            break;
        case TOption::MaxSize:
            if (const auto size = ParseInteger(*value);
                size && *size >= static_cast<long>(MinSelfTestSize) &&
                *size <= static_cast<long>(MaxDumpBytes))
                result.maxSize = static_cast<std::size_t>(*size);
            else
                return Error("--max-size needs bytes from " + std::to_string(MinSelfTestSize) +
                             " to " + std::to_string(MaxDumpBytes) + ", not " + Quoted(*value));
            break;
        }
    }

    // This waits for the whole line, as the two may come in either order. It asks seen because
    // result.speed cannot tell --speed 100 from the default of 100.
    if (seen.contains(TOption::Speed) && seen.contains(TOption::Fast))
        return Error("--speed and --fast exclude each other");
    for (const TOptionInfo& info : Options)
        if (command->required.contains(info.option) && !seen.contains(info.option))
            return Error(std::string(command->name) + " needs " + std::string(info.longName));
    // The checks cover the counts 0, 1 and 2 that the command table uses; a command with another
    // count needs a check of its own.
    if (command->files == 0 && !files.empty())
        return Error("unexpected argument " + Quoted(files.front()));
    if (command->files == 1 && files.size() != 1)
        return Error(std::string(command->name) +
                     (files.empty() ? " needs a dump file" : " takes one dump file"));
    if (command->files == 2 && files.size() != 2)
        return Error(std::string(command->name) + " needs two dump files");
    if (!files.empty())
        result.dumpFile = files.front();
    if (files.size() > 1)
        result.secondFile = files[1];
    return result;
}
