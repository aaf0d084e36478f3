#pragma once

// The emulator's command line.

#include "midi/KorbaneMessages.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velcadi::emulator {

enum class System {
    Any, // JACK when a server runs, else the ALSA sequencer
    Jack,
    Alsa,
};

struct Options {
    std::uint8_t model = korbane::ModelBelmic;
    bool wireRate = false; // pace the output at 3125 bytes per second
    std::string logPath;   // empty: no log
    std::string clientName = "Korbane Emulator";
    // For the tests of a verify: the dumps it keeps have this byte changed.
    std::optional<std::size_t> changeStoredByte;
    System system = System::Any;
    bool help = false;
    bool version = false;
};

// The arguments after the program's name. Empty, with `error` saying why, when
// one is unknown, lacks its value or has a bad one.
std::optional<Options> ParseOptions(std::span<const std::string> args, std::string& error);

// The --help text.
std::string Usage(const std::string& program);

// The --version line.
std::string VersionLine(const std::string& program);

// "Belmic" for 0x43.
std::string ModelName(std::uint8_t model);

} // namespace velcadi::emulator
