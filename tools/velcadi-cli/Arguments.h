#pragma once

// The command line of velcadi-cli, parsed without touching any device or
// file, so that a wrong command line fails at once and the same way on every
// machine.

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class TCommand { Help, Version, Ports, Request, Send, Verify, Diff, Backup, SelfTest };

// The send speed's range and default, as the window's speed box has them.
constexpr int MinSendSpeed = 1;
constexpr int MaxSendSpeed = 1000;
constexpr int DefaultSendSpeed = 100; // bytes a second

// A self-test's paced rounds (bytes a second), and the longest dump.
constexpr std::array<int, 3> DefaultSelfTestSpeeds{1000, 300, 100};
constexpr std::size_t MaxDumpBytes = 32999;
constexpr std::size_t MinSelfTestSize = 7; // a command message
constexpr int MaxKeep = 100000;

constexpr std::chrono::milliseconds DefaultReplyTimeout{10'000};
constexpr std::chrono::milliseconds MaxReplyTimeout{24 * 3600 * 1000};

struct TCliOptions {
    TCommand command = TCommand::Help;
    std::string outPort;                // --out: a device number or part of a name
    std::string inPort;                 // --in
    std::optional<unsigned char> model; // --model, as its identifier byte
    std::string outputFile;             // request -o
    std::string dumpFile;               // send and verify: the file to send
    std::chrono::milliseconds timeout = DefaultReplyTimeout;
    int speed = DefaultSendSpeed; // bytes a second of a paced send
    bool fast = false;            // the whole dump as one block
    std::string secondFile;       // diff: the dump compared with dumpFile's
    bool all = false;             // diff --all: every difference
    std::string folder;           // backup --dir
    int keep = 0;                 // backup --keep: the newest this many stay; 0 keeps all
    std::vector<int> speeds{DefaultSelfTestSpeeds.begin(), DefaultSelfTestSpeeds.end()};
    std::size_t maxSize = MaxDumpBytes; // selftest --max-size
};

// What is wrong with a command line, in one line for the user.
struct TUsageError {
    std::string message;
};

// Args are the words after the program's name.
std::variant<TCliOptions, TUsageError> ParseArguments(std::span<const std::string> args);

// A model by its name (Arvane, Belmic, Corsim, Dalvex, any case) or by its
// identifier byte (0x42 to 0x45, or the same in decimal); empty for anything else.
std::optional<unsigned char> ParseModel(std::string_view text);
