#pragma once

// Finding a port by what the user typed: its device number as the window and
// `velcadi-cli ports` list it, or a part of its name in any case.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TPortMatch {
    enum class TKind { Found, Unknown, Ambiguous };
    TKind kind = TKind::Unknown;
    int index = -1;              // the device number when Found
    std::vector<int> candidates; // Ambiguous: the ports that answer; Unknown: every port
};

// A number names the device of that number. Otherwise a name that equals one
// port's whole name (ignoring case) names it, even when it is part of other
// names too (a port of PipeWire's sequencer bridge: its full JACK name
// too); else a part found in exactly one port's name does.
TPortMatch FindPort(std::span<const std::string> names, std::string_view wanted);
