/*
 * Turns what the user typed into a device number, or into the list of ports it could mean.
 * FindPort takes digits as a number; for other text it gathers the forms of each port's names and
 * looks first for a whole name, then for a part of one. Each search ends the matter when it finds
 * something: one port is Found, several are Ambiguous, and only an empty result goes on to the
 * next step.
 */
#include "tools/velcadi-cli/PortMatch.h"

#include "midi/backends/jack/JackBridgePorts.h"
#include "midi/components/ShownName.h"
#include "tools/velcadi-cli/TextMatch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>

namespace {

using velcadi::midi::NameView;

constexpr NameView Views[] = {NameView::Text, NameView::Screen, NameView::AsciiScreen};

// Digits alone count, so "-1" or "2a" is looked up as a name.
bool IsNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

TPortMatch Found(int index) {
    return {TPortMatch::TKind::Found, index, {}};
}

// Every form of a port's names that a user may give.
std::vector<std::string> FormsOf(const TPortName& port) {
    std::vector<std::string> forms;
    for (const std::string* name : {&port.full, &port.listed}) {
        if (name->empty())
            continue; // a port whose query failed is never chosen by name
        forms.push_back(*name);
        for (const NameView view : Views)
            forms.push_back(velcadi::midi::ShownName(*name, view));
    }
    return forms;
}

// The ports for which Matches holds of one of their names' forms.
template <class TPredicate>
std::vector<int> Where(const std::vector<std::vector<std::string>>& forms, TPredicate matches) {
    std::vector<int> result;
    for (std::size_t i = 0; i < forms.size(); ++i)
        if (std::any_of(forms[i].begin(), forms[i].end(), matches))
            result.push_back(static_cast<int>(i));
    return result;
}

} // namespace

// With the ports "Korbane" and "Korbane 2", "korbane" finds device 0 by its whole name, "korb" is
// Ambiguous between 0 and 1, and "2" is Unknown, as there is no device 2.
TPortMatch FindPort(std::span<const TPortName> ports, std::string_view wanted) {
    std::vector<int> every(ports.size());
    std::iota(every.begin(), every.end(), 0);
    const TPortMatch unknown{TPortMatch::TKind::Unknown, -1, every};

    // A number that is out of range, or too large for size_t, ends as Unknown and is never tried
    // as a name.
    if (IsNumber(wanted)) {
        std::size_t number = 0;
        const auto [stop, failure] =
            std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
        if (failure == std::errc{} && number < ports.size())
            return Found(static_cast<int>(number));
        return unknown;
    }
    if (wanted.empty())
        return unknown;

    std::vector<std::vector<std::string>> forms;
    forms.reserve(ports.size());
    for (const TPortName& port : ports)
        forms.push_back(FormsOf(port));

    // A port of PipeWire's sequencer bridge is listed by its device's part of
    // its name; its full JACK name, as the server's tools show it, names it too.
    const std::string bridgeName = velcadi::midi::jack::IsBridgePort(wanted)
                                       ? velcadi::midi::jack::BridgePortName(std::string(wanted))
                                       : std::string();
    const std::vector<int> whole = Where(forms, [&](const std::string& name) {
        return EqualsIgnoringCase(name, wanted) ||
               (!bridgeName.empty() && EqualsIgnoringCase(name, bridgeName));
    });
    if (whole.size() == 1)
        return Found(whole.front());
    // Several whole matches end the search here, since the looser search by part could not narrow
    // them down.
    if (whole.size() > 1)
        return {TPortMatch::TKind::Ambiguous, -1, whole};

    const std::vector<int> parts =
        Where(forms, [&](const std::string& name) { return ContainsIgnoringCase(name, wanted); });
    if (parts.size() == 1)
        return Found(parts.front());
    if (parts.size() > 1)
        return {TPortMatch::TKind::Ambiguous, -1, parts};
    return unknown;
}

// The one name fills both fields; the doubled forms do no harm, because Where counts ports.
TPortMatch FindPort(std::span<const std::string> names, std::string_view wanted) {
    std::vector<TPortName> ports;
    ports.reserve(names.size());
    for (const std::string& name : names)
        ports.push_back({name, name});
    return FindPort(ports, wanted);
}
