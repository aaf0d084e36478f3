#include "tools/velcadi-cli/Arguments.h"

#include "app/DeviceModel.h"
#include "tools/velcadi-cli/TextMatch.h"

#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace {

enum class TOption { Out, In, Model, Output, Timeout, Speed, Fast };

struct TOptionInfo {
    TOption Option;
    std::string_view Long;
    std::string_view Short; // empty when there is none
    bool TakesValue;
};

constexpr std::array<TOptionInfo, 7> Options{{
    {TOption::Out, "--out", "", true},
    {TOption::In, "--in", "", true},
    {TOption::Model, "--model", "", true},
    {TOption::Output, "--output", "-o", true},
    {TOption::Timeout, "--timeout", "", true},
    {TOption::Speed, "--speed", "", true},
    {TOption::Fast, "--fast", "", false},
}};

struct TCommandInfo {
    TCommand Command;
    std::string_view Name;
    std::set<TOption> Allowed;
    std::set<TOption> Required;
    bool TakesFile;
};

const std::array<TCommandInfo, 4>& Commands() {
    using enum TOption;
    static const std::array<TCommandInfo, 4> Table{{
        {TCommand::Ports, "ports", {}, {}, false},
        {TCommand::Request,
         "request",
         {Out, In, Model, Output, Timeout},
         {Out, In, Model, Output},
         false},
        {TCommand::Send, "send", {Out, Speed, Fast}, {Out}, true},
        // Without --model, verify asks for the model the file's dump names.
        {TCommand::Verify, "verify", {Out, In, Model, Speed, Fast, Timeout}, {Out, In}, true},
    }};
    return Table;
}

const TOptionInfo* FindOption(std::string_view Key) {
    for (const TOptionInfo& Info : Options)
        if (Key == Info.Long || (!Info.Short.empty() && Key == Info.Short))
            return &Info;
    return nullptr;
}

bool IsHelpWord(std::string_view Word) {
    return Word == "--help" || Word == "-h";
}

constexpr std::string_view VersionWord = "--version";

TUsageError Error(std::string Message) {
    return TUsageError{std::move(Message)};
}

// A whole decimal integer, nothing before or after it.
std::optional<long> ParseInteger(std::string_view Text, int Base = 10) {
    long Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Stop, Failure] = std::from_chars(Text.data(), End, Value, Base);
    if (Text.empty() || Failure != std::errc{} || Stop != End)
        return std::nullopt;
    return Value;
}

// Seconds as a decimal number (10, 2.5), above 0, rounded up to whole milliseconds.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view Text) {
    double Seconds = 0;
    const char* End = Text.data() + Text.size();
    const auto [Stop, Failure] =
        std::from_chars(Text.data(), End, Seconds, std::chars_format::fixed);
    if (Text.empty() || Failure != std::errc{} || Stop != End || !std::isfinite(Seconds) ||
        Seconds <= 0)
        return std::nullopt;
    const auto Timeout =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(Seconds));
    if (Timeout > MaxReplyTimeout)
        return std::nullopt;
    return Timeout;
}

std::string Quoted(std::string_view Text) {
    return "'" + std::string(Text) + "'";
}

} // namespace

std::optional<unsigned char> ParseModel(std::string_view Text) {
    for (int Row = 0; Row < DeviceModelCount; ++Row)
        if (EqualsIgnoringCase(Text, DeviceModelNames[static_cast<std::size_t>(Row)]))
            return ModelIdentifier(Row);
    const bool Hex = Text.starts_with("0x") || Text.starts_with("0X");
    const std::optional<long> Value = Hex ? ParseInteger(Text.substr(2), 16) : ParseInteger(Text);
    if (!Value || *Value < ModelIdentifier(0) || *Value > ModelIdentifier(DeviceModelCount - 1))
        return std::nullopt;
    return static_cast<unsigned char>(*Value);
}

std::variant<TCliOptions, TUsageError> ParseArguments(std::span<const std::string> Args) {
    TCliOptions Result;
    if (Args.empty())
        return Error("no command given");
    bool VersionAsked = false;
    for (const std::string& Word : Args) {
        if (Word == "--")
            break;
        if (IsHelpWord(Word))
            return Result; // help, whatever else is there
        VersionAsked = VersionAsked || Word == VersionWord;
    }
    if (Args[0] == "help")
        return Result;
    if (VersionAsked) {
        Result.Command = TCommand::Version; // the version, whatever else but help is there
        return Result;
    }

    const TCommandInfo* Command = nullptr;
    for (const TCommandInfo& Info : Commands())
        if (Args[0] == Info.Name)
            Command = &Info;
    if (Command == nullptr)
        return Error("unknown command " + Quoted(Args[0]));
    Result.Command = Command->Command;

    std::set<TOption> Seen;
    std::vector<std::string> Files;
    bool OptionsEnded = false;
    for (std::size_t I = 1; I < Args.size(); ++I) {
        const std::string_view Word = Args[I];
        if (OptionsEnded || Word.size() < 2 || Word[0] != '-') {
            Files.emplace_back(Word);
            continue;
        }
        if (Word == "--") {
            OptionsEnded = true;
            continue;
        }

        std::string_view Key = Word;
        std::optional<std::string_view> Value;
        if (const auto Equals = Word.find('='); Word.starts_with("--") && Equals != Word.npos) {
            Key = Word.substr(0, Equals);
            Value = Word.substr(Equals + 1);
        }
        const TOptionInfo* Info = FindOption(Key);
        if (Info == nullptr)
            return Error("unknown option " + Quoted(Key));
        if (!Command->Allowed.contains(Info->Option))
            return Error(std::string(Key) + " does not apply to " + std::string(Command->Name));
        if (!Seen.insert(Info->Option).second)
            return Error(std::string(Key) + " given twice");
        if (Info->TakesValue && !Value) {
            if (I + 1 >= Args.size())
                return Error(std::string(Key) + " needs a value");
            Value = Args[++I];
        } else if (!Info->TakesValue && Value) {
            return Error(std::string(Key) + " takes no value");
        }

        switch (Info->Option) {
        case TOption::Out:
        case TOption::In:
            if (Value->empty())
                return Error(std::string(Key) + " needs a port number or part of a port name");
            (Info->Option == TOption::Out ? Result.OutPort : Result.InPort) = *Value;
            break;
        case TOption::Model:
            Result.Model = ParseModel(*Value);
            if (!Result.Model)
                return Error("unknown model " + Quoted(*Value) +
                             ": give Arvane, Belmic, Corsim, Dalvex or 0x42 to 0x45");
            break;
        case TOption::Output:
            if (Value->empty())
                return Error(std::string(Key) + " needs a file name");
            Result.OutputFile = *Value;
            break;
        case TOption::Timeout:
            if (const auto Timeout = ParseSeconds(*Value))
                Result.Timeout = *Timeout;
            else
                return Error("--timeout needs seconds above 0 (and at most a day), not " +
                             Quoted(*Value));
            break;
        case TOption::Speed:
            if (const auto Speed = ParseInteger(*Value);
                Speed && *Speed >= MinSendSpeed && *Speed <= MaxSendSpeed)
                Result.Speed = static_cast<int>(*Speed);
            else
                return Error("--speed needs bytes a second from " + std::to_string(MinSendSpeed) +
                             " to " + std::to_string(MaxSendSpeed) + ", not " + Quoted(*Value));
            break;
        case TOption::Fast:
            Result.Fast = true;
            break;
        }
    }

    if (Seen.contains(TOption::Speed) && Seen.contains(TOption::Fast))
        return Error("--speed and --fast exclude each other");
    for (const TOptionInfo& Info : Options)
        if (Command->Required.contains(Info.Option) && !Seen.contains(Info.Option))
            return Error(std::string(Command->Name) + " needs " + std::string(Info.Long));
    if (Command->TakesFile && Files.size() != 1)
        return Error(std::string(Command->Name) +
                     (Files.empty() ? " needs a dump file" : " takes one dump file"));
    if (!Command->TakesFile && !Files.empty())
        return Error("unexpected argument " + Quoted(Files.front()));
    if (Command->TakesFile)
        Result.DumpFile = Files.front();
    return Result;
}
