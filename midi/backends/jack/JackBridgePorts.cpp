#include "midi/backends/jack/JackBridgePorts.h"

#include <array>

namespace velcadi::midi::jack {
namespace {

// PipeWire 0.3 puts the sequencer port's direction and number between the
// client's name and the port's: "Midi Through:(capture_0) Midi Through Port-0".
constexpr std::array<std::string_view, 2> NumberedDirections = {"(capture_", "(playback_"};
constexpr std::string_view NumberEnd = ") ";
// PipeWire 1.x puts it after the whole: "Midi Through Port-0 (capture)".
constexpr std::array<std::string_view, 2> DirectionSuffixes = {" (capture)", " (playback)"};
// The longest SysEx that PipeWire 0.3's bridge hands on whole. Measured on
// 0.3.65 from velcadi-cli to a virtual raw MIDI device: one of 1024 bytes
// arrives whole; of one longer only its first 1024 bytes arrive, with no F7,
// and the JACK side sees every byte taken.
constexpr std::size_t PipeWire03BridgeLargestWhole = 1024;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The part of the full name after "Midi-Bridge:".
std::string_view ShortName(std::string_view fullName) {
    return fullName.substr(BridgeClientName.size() + 1);
}

} // namespace

bool IsBridgePort(std::string_view fullName) {
    return fullName.size() > BridgeClientName.size() + 1 &&
           fullName.substr(0, BridgeClientName.size()) == BridgeClientName &&
           fullName[BridgeClientName.size()] == ':';
}

PortLabel BridgePortLabel(std::string_view fullName) {
    if (!IsBridgePort(fullName)) {
        return {{}, std::string(fullName)};
    }
    const std::string_view name = ShortName(fullName);
    for (const std::string_view direction : NumberedDirections) {
        const auto at = name.find(direction);
        if (at == std::string_view::npos || at == 0 || name[at - 1] != ':') {
            continue;
        }
        const auto end = name.find(NumberEnd, at + direction.size());
        if (end != std::string_view::npos) {
            return {std::string(name.substr(0, at - 1)),
                    std::string(name.substr(end + NumberEnd.size()))};
        }
    }
    for (const std::string_view suffix : DirectionSuffixes) {
        if (EndsWith(name, suffix)) {
            return {{}, std::string(name.substr(0, name.size() - suffix.size()))};
        }
    }
    return {{}, std::string(name)};
}

std::string BridgePortName(std::string_view fullName) {
    return FitPortNames({BridgePortLabel(fullName)}).front();
}

std::size_t BridgeLargestWhole(const JackServerIdentity& server) {
    if (!server.pipewire) {
        return 0;
    }
    return server.CarriesSysExInPieces() ? PipeWire03BridgeLargestWhole : PipeWire1BridgeLargestWhole;
}

} // namespace velcadi::midi::jack
