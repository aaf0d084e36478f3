#include "tools/velcadi-cli/Ports.h"

#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "tools/velcadi-cli/PortMatch.h"

namespace {

template <class TPort> std::vector<std::string> NamesOf(const TPort& port) {
    std::vector<std::string> names;
    for (int i = 0; i < port.NumDevs(); ++i)
        names.emplace_back(port.DeviceCaps()[static_cast<std::size_t>(i)].szPname);
    return names;
}

void ListCandidates(const std::vector<std::string>& names, const std::vector<int>& candidates,
                    std::ostream& err) {
    for (int i : candidates)
        err << "  " << i << "  " << names[static_cast<std::size_t>(i)] << '\n';
}

template <class TPort>
std::optional<TExitCode> OpenPort(TPort& port, const std::string& wanted, const char* direction,
                                  std::ostream& err) {
    const std::vector<std::string> names = NamesOf(port);
    const TPortMatch match = FindPort(names, wanted);
    switch (match.kind) {
    case TPortMatch::TKind::Unknown:
        if (names.empty()) {
            err << "velcadi-cli: no " << direction << " port matches '" << wanted
                << "': there are no " << direction << " ports\n";
        } else {
            err << "velcadi-cli: no " << direction << " port matches '" << wanted << "'; the "
                << direction << " ports are:\n";
            ListCandidates(names, match.candidates, err);
        }
        return TExitCode::PortNotFound;
    case TPortMatch::TKind::Ambiguous:
        err << "velcadi-cli: " << direction << " port '" << wanted
            << "' is ambiguous; give one of these numbers or more of its name:\n";
        ListCandidates(names, match.candidates, err);
        return TExitCode::PortNotFound;
    case TPortMatch::TKind::Found:
        break;
    }

    port.SetPort(match.index);
    port.SetUsing(true);
    if (port.OpenResult() == MMSYSERR_NOERROR)
        return std::nullopt;
    port.SetUsing(false); // in use only once opened
    err << "velcadi-cli: cannot open " << direction << " port " << match.index << " ("
        << names[static_cast<std::size_t>(match.index)] << "): error " << port.OpenResult();
    if (!port.OpenFailure().empty())
        err << ": " << port.OpenFailure();
    err << '\n';
    return TExitCode::PortNotOpened;
}

} // namespace

std::vector<std::string> PortNames(const TMidiOut& out) {
    return NamesOf(out);
}

std::vector<std::string> PortNames(const TMidiIn& in) {
    return NamesOf(in);
}

std::optional<TExitCode> OpenNamedPort(TMidiOut& out, const std::string& wanted,
                                       std::ostream& err) {
    return OpenPort(out, wanted, "output", err);
}

std::optional<TExitCode> OpenNamedPort(TMidiIn& in, const std::string& wanted, std::ostream& err) {
    return OpenPort(in, wanted, "input", err);
}

void ListPorts(const std::vector<std::string>& names, std::ostream& out) {
    if (names.empty())
        out << "  (none)\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        out << "  " << i << "  " << names[i] << '\n';
}
