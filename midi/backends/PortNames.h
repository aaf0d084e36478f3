#pragma once

// Turns the client and port names of a MIDI system into the names a user
// picks from: as the system's own tools show them, short enough for a product
// name, never cut inside a character, and told apart. The one place where
// port names are cut: the backends fit their lists here and the services cut
// and number the whole list here.

#include <cstddef>
#include <string>
#include <vector>

namespace velcadi::midi {

// Bytes of a product name (UTF-8), its terminating NUL not counted.
constexpr std::size_t PortNameChars = 31;

struct PortLabel {
    std::string client; // "Arvane", "Virtual Raw MIDI 0-0"
    std::string port;   // "Arvane MIDI 1", "VirMIDI 0-0"
};

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character, with
// the spaces it then ends with removed.
std::string CutName(const std::string& text, std::size_t bytes);

// Renames every name that an earlier one already has to the first of "name #2",
// "name #3"... that no other name has, each cut to stay within `bytes`.
void NumberEqualNames(std::vector<std::string>& names, std::size_t bytes = PortNameChars);

// The port's whole name, uncut: "client:port" as the sequencer's and the
// server's tools show a port, or the port's name alone when it already starts
// with the client's; blanks around either part dropped.
std::string WholePortName(const PortLabel& label);

// One name per label, in the same order, each at most PortNameChars long:
// its WholePortName where that fits. When that is too long the client's name
// gives way first, cut after a whole word where one is
// long enough ("Virtual Raw MIDI:VirMIDI 0-0"), then the port's. Names that
// come out equal are numbered (NumberEqualNames).
std::vector<std::string> FitPortNames(const std::vector<PortLabel>& labels);

} // namespace velcadi::midi
