#include "tools/velcadi-cli/Ports.h"

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "tools/velcadi-cli/PortMatch.h"

namespace {

template <class TPort> std::vector<std::string> NamesOf(const TPort& Port) {
    std::vector<std::string> Names;
    for (int I = 0; I < Port.NumDevs(); ++I)
        Names.emplace_back(Port.DeviceCaps()[static_cast<std::size_t>(I)].szPname);
    return Names;
}

void ListCandidates(const std::vector<std::string>& Names, const std::vector<int>& Candidates,
                    std::ostream& Err) {
    for (int I : Candidates)
        Err << "  " << I << "  " << Names[static_cast<std::size_t>(I)] << '\n';
}

template <class TPort>
std::optional<TExitCode> OpenPort(TPort& Port, const std::string& Wanted, const char* Direction,
                                  std::ostream& Err) {
    const std::vector<std::string> Names = NamesOf(Port);
    const TPortMatch Match = FindPort(Names, Wanted);
    switch (Match.Kind) {
    case TPortMatch::TKind::Unknown:
        if (Names.empty()) {
            Err << "velcadi-cli: no " << Direction << " port matches '" << Wanted
                << "': there are no " << Direction << " ports\n";
        } else {
            Err << "velcadi-cli: no " << Direction << " port matches '" << Wanted << "'; the "
                << Direction << " ports are:\n";
            ListCandidates(Names, Match.Candidates, Err);
        }
        return TExitCode::PortNotFound;
    case TPortMatch::TKind::Ambiguous:
        Err << "velcadi-cli: " << Direction << " port '" << Wanted
            << "' is ambiguous; give one of these numbers or more of its name:\n";
        ListCandidates(Names, Match.Candidates, Err);
        return TExitCode::PortNotFound;
    case TPortMatch::TKind::Found:
        break;
    }

    Port.SetPort(Match.Index);
    Port.SetUsing(true);
    if (Port.OpenResult() == MMSYSERR_NOERROR)
        return std::nullopt;
    Port.SetUsing(false); // in use only once opened
    Err << "velcadi-cli: cannot open " << Direction << " port " << Match.Index << " ("
        << Names[static_cast<std::size_t>(Match.Index)] << "): error " << Port.OpenResult() << '\n';
    return TExitCode::PortNotOpened;
}

} // namespace

std::vector<std::string> PortNames(const TMidiOut& Out) {
    return NamesOf(Out);
}

std::vector<std::string> PortNames(const TMidiIn& In) {
    return NamesOf(In);
}

std::optional<TExitCode> OpenNamedPort(TMidiOut& Out, const std::string& Wanted,
                                       std::ostream& Err) {
    return OpenPort(Out, Wanted, "output", Err);
}

std::optional<TExitCode> OpenNamedPort(TMidiIn& In, const std::string& Wanted, std::ostream& Err) {
    return OpenPort(In, Wanted, "input", Err);
}

void ListPorts(const std::vector<std::string>& Names, std::ostream& Out) {
    if (Names.empty())
        Out << "  (none)\n";
    for (std::size_t I = 0; I < Names.size(); ++I)
        Out << "  " << I << "  " << Names[I] << '\n';
}
