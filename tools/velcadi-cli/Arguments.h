#pragma once

// The command line of velcadi-cli, parsed without touching any device or
// file, so that a wrong command line fails at once and the same way on every
// machine.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

enum class TCommand { Help, Version, Ports, Request, Send, Verify };

// The send speed's range and default, as the window's speed box has them.
constexpr int MinSendSpeed = 1;
constexpr int MaxSendSpeed = 1000;
constexpr int DefaultSendSpeed = 100; // bytes a second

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
