#pragma once

// Turns the client and port names of a MIDI system into the names a user
// picks from: short enough for a product name, and told apart.

#include <cstddef>
#include <string>
#include <vector>

namespace velcadi::midi {

// Characters of a product name, its terminating NUL not counted.
constexpr std::size_t PortNameChars = 31;

struct PortLabel {
    std::string client; // "Arvane", "VelcadiPeer"
    std::string port;   // "Arvane MIDI 1", "out_1"
};

// One name per label, in the same order, each at most PortNameChars long:
// "client:port", or the port's name alone when it already starts with the
// client's; a long client name is cut before the port's name is; names that
// come out equal get " #2", " #3"... so that every entry can be told apart.
std::vector<std::string> FitPortNames(const std::vector<PortLabel>& labels);

} // namespace velcadi::midi
