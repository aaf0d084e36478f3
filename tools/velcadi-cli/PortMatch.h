#pragma once

// Finding a port by what the user typed: its device number as `velcadi-cli
// ports` lists it, or its name or a part of it in any case.

#include <span>
#include <string>
#include <string_view>
#include <vector>

// One port by its two names: its whole name as the MIDI system has it
// (midiOutGetFullName), and the one the window lists it by (szPname, at most
// 31 bytes).
struct TPortName {
    std::string full;
    std::string listed;
};

struct TPortMatch {
    enum class TKind { Found, Unknown, Ambiguous };
    TKind kind = TKind::Unknown;
    int index = -1;              // the device number when Found
    std::vector<int> candidates; // Ambiguous: the ports that answer; Unknown: every port
};

// A number names the device of that number. Otherwise a name that equals one
// port's name (ignoring case) names it, even when it is part of other names
// too; else a part found in exactly one port's names does. A port answers
// to both its names, each as the system has it or as velcadi-cli and the
// window show it (ShownName, in any view), and a port of PipeWire's sequencer
// bridge to its full JACK name too.
TPortMatch FindPort(std::span<const TPortName> ports, std::string_view wanted);
// Ports that go by one name each.
TPortMatch FindPort(std::span<const std::string> names, std::string_view wanted);
