#include "midi/backends/PortNames.h"

#include <algorithm>
#include <set>

namespace velcadi::midi {
namespace {

// Shortest cut of a client name kept in front of a long port name.
constexpr std::size_t MinClientChars = 8;
constexpr const char* Blanks = " \t";
// Where a client's name may end when it is cut after a whole word: the
// punctuation that may follow that word goes too ("Virtual Raw MIDI 0-").
constexpr const char* WordEnds = " \t-_.,:;/";
constexpr unsigned char Utf8ContinuationMask = 0xC0;
constexpr unsigned char Utf8Continuation = 0x80;

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(Blanks);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

bool StartsCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & Utf8ContinuationMask) != Utf8Continuation;
}

// A client's name cut to at most `bytes`, after its last whole word when that
// keeps at least MinClientChars of it.
std::string CutClient(const std::string& client, std::size_t bytes) {
    if (client.size() <= bytes) {
        return client;
    }
    // client[bytes] is the first byte cut off: a blank there ends a whole word.
    const auto blank = client.find_last_of(Blanks, bytes);
    if (blank != std::string::npos) {
        const auto end = client.find_last_not_of(WordEnds, blank);
        if (end != std::string::npos && end + 1 >= MinClientChars) {
            return client.substr(0, end + 1);
        }
    }
    return CutName(client, bytes);
}

std::string FitOne(const PortLabel& label) {
    const std::string whole = WholePortName(label);
    if (whole.size() <= PortNameChars) {
        return whole;
    }
    const std::string client = Trimmed(label.client);
    const std::string port = Trimmed(label.port);
    if (client.empty() || port.empty() || port.rfind(client, 0) == 0) {
        return CutName(whole, PortNameChars);
    }
    // Keep as much of the port's name as possible: it tells a device's ports apart.
    const std::size_t clientRoom =
        std::max(MinClientChars, PortNameChars - 1 - std::min(port.size(), PortNameChars - 1));
    return CutName(CutClient(client, clientRoom) + ':' + port, PortNameChars);
}

} // namespace

std::string CutName(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && !StartsCharacter(text[end])) {
        --end; // text[end] would start the cut-off part: keep whole characters
    }
    const auto last = text.find_last_not_of(Blanks, end == 0 ? 0 : end - 1);
    return end == 0 || last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

void NumberEqualNames(std::vector<std::string>& names, std::size_t bytes) {
    std::set<std::string> taken(names.begin(), names.end());
    std::set<std::string> seen;
    for (auto& name : names) {
        if (seen.insert(name).second) {
            continue; // the first keeps its name
        }
        for (int number = 2;; ++number) {
            const std::string suffix = " #" + std::to_string(number);
            std::string numbered = CutName(name, bytes - suffix.size()) + suffix;
            if (taken.insert(numbered).second) {
                name = std::move(numbered);
                seen.insert(name);
                break;
            }
        }
    }
}

std::string WholePortName(const PortLabel& label) {
    const std::string client = Trimmed(label.client);
    const std::string port = Trimmed(label.port);
    if (client.empty() || port.rfind(client, 0) == 0) {
        return port;
    }
    if (port.empty()) {
        return client;
    }
    return client + ':' + port;
}

std::vector<std::string> FitPortNames(const std::vector<PortLabel>& labels) {
    std::vector<std::string> names;
    names.reserve(labels.size());
    for (const auto& label : labels) {
        names.push_back(FitOne(label));
    }
    NumberEqualNames(names);
    return names;
}

} // namespace velcadi::midi
