#include "tools/velcadi-cli/PortMatch.h"

#include "midi/backends/jack/JackBridgePorts.h"
#include "tools/velcadi-cli/TextMatch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>

namespace {

bool IsNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

TPortMatch Found(int index) {
    return {TPortMatch::TKind::Found, index, {}};
}

// The ports among Names for which Matches holds.
template <class TPredicate>
std::vector<int> Where(std::span<const std::string> names, TPredicate matches) {
    std::vector<int> result;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (matches(names[i]))
            result.push_back(static_cast<int>(i));
    return result;
}

} // namespace

TPortMatch FindPort(std::span<const std::string> names, std::string_view wanted) {
    std::vector<int> every(names.size());
    std::iota(every.begin(), every.end(), 0);
    const TPortMatch unknown{TPortMatch::TKind::Unknown, -1, every};

    if (IsNumber(wanted)) {
        std::size_t number = 0;
        const auto [stop, failure] =
            std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
        if (failure == std::errc{} && number < names.size())
            return Found(static_cast<int>(number));
        return unknown;
    }
    if (wanted.empty())
        return unknown;

    // A port of PipeWire's sequencer bridge is listed by its device's part of
    // its name; its full JACK name, as the server's tools show it, names it too.
    const std::string bridgeName = velcadi::midi::jack::IsBridgePort(wanted)
                                       ? velcadi::midi::jack::BridgePortName(std::string(wanted))
                                       : std::string();
    const std::vector<int> whole = Where(names, [&](const std::string& name) {
        return EqualsIgnoringCase(name, wanted) ||
               (!bridgeName.empty() && EqualsIgnoringCase(name, bridgeName));
    });
    if (whole.size() == 1)
        return Found(whole.front());
    if (whole.size() > 1)
        return {TPortMatch::TKind::Ambiguous, -1, whole};

    const std::vector<int> parts =
        Where(names, [&](const std::string& name) { return ContainsIgnoringCase(name, wanted); });
    if (parts.size() == 1)
        return Found(parts.front());
    if (parts.size() > 1)
        return {TPortMatch::TKind::Ambiguous, -1, parts};
    return unknown;
}
