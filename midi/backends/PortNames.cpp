#include "midi/backends/PortNames.h"

#include <algorithm>
#include <map>

namespace velcadi::midi {
namespace {

// Shortest cut of a client name kept in front of a long port name.
constexpr std::size_t MinClientChars = 8;

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Cut(std::string text, std::size_t length) {
    if (text.size() > length) {
        text.resize(length);
        text = Trimmed(text);
    }
    return text;
}

std::string FitOne(const PortLabel& label) {
    const std::string client = Trimmed(label.client);
    const std::string port = Trimmed(label.port);
    if (client.empty() || port.rfind(client, 0) == 0) {
        return Cut(port, PortNameChars);
    }
    if (port.empty()) {
        return Cut(client, PortNameChars);
    }
    if (client.size() + 1 + port.size() <= PortNameChars) {
        return client + ':' + port;
    }
    // Keep as much of the port's name as possible: it tells a device's ports apart.
    const std::size_t clientRoom =
        std::max(MinClientChars, PortNameChars - 1 - std::min(port.size(), PortNameChars - 1));
    const std::string head = Cut(client, std::min(clientRoom, client.size()));
    return Cut(head + ':' + port, PortNameChars);
}

} // namespace

std::vector<std::string> FitPortNames(const std::vector<PortLabel>& labels) {
    std::vector<std::string> names;
    names.reserve(labels.size());
    for (const auto& label : labels) {
        names.push_back(FitOne(label));
    }
    std::map<std::string, int> seen;
    for (const auto& name : names) {
        ++seen[name];
    }
    std::map<std::string, int> numbered;
    for (auto& name : names) {
        if (seen[name] < 2) {
            continue;
        }
        const int number = ++numbered[name];
        if (number == 1) {
            continue; // the first keeps its name
        }
        const std::string suffix = " #" + std::to_string(number);
        name = Cut(name, PortNameChars - suffix.size()) + suffix;
    }
    return names;
}

} // namespace velcadi::midi
