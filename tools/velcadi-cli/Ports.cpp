/*
 * Lists, names and opens MIDI ports with one set of templates for both directions. NamingOf turns
 * a component's type into the table of service calls for its direction, and names are read through
 * NamesOfDevice. A list from Every keeps one entry per device number, so a position in it, the
 * number printed for the user and the index given to SetDevice are the same number. No list is
 * kept between calls; each asks the services afresh.
 */
#include "tools/velcadi-cli/Ports.h"

#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"

namespace {

using velcadi::midi::NameView;
using velcadi::midi::ShownName;

// The services' calls that name one direction's devices.
template <class TCaps> struct TNaming {
    UINT (*numDevs)();
    MMRESULT (*devCaps)(UINT_PTR, TCaps*, UINT);
    MMRESULT (*fullName)(UINT_PTR, std::string*);
};

constexpr TNaming<MIDIOUTCAPSA> OutputNaming{&midiOutGetNumDevs, &midiOutGetDevCapsA,
                                             &midiOutGetFullName};
constexpr TNaming<MIDIINCAPSA> InputNaming{&midiInGetNumDevs, &midiInGetDevCapsA,
                                           &midiInGetFullName};

// Device Device's names; both empty for a device that cannot describe itself.
template <class TCaps> TPortName NamesOfDevice(UINT device, TNaming<TCaps> naming) {
    TCaps caps{};
    TPortName port;
    // The full name is asked for only once the caps call succeeded. Returning a fresh TPortName
    // drops whatever the second call may have left in port.full, so a failure never yields one
    // name without the other.
    if (naming.devCaps(device, &caps, sizeof(caps)) != MMSYSERR_NOERROR ||
        naming.fullName(device, &port.full) != MMSYSERR_NOERROR)
        return {};
    port.listed = caps.szPname;
    return port;
}

// A device that fails to describe itself still gets an entry, with empty names. Skipping it would
// shift the later ones: with device 1 of 3 left out, device 2 would sit at index 1 and OpenPort
// would open the wrong one.
template <class TCaps> std::vector<TPortName> Every(TNaming<TCaps> naming) {
    std::vector<TPortName> ports;
    const UINT count = naming.numDevs();
    for (UINT device = 0; device < count; ++device)
        ports.push_back(NamesOfDevice(device, naming));
    return ports;
}

// Only the argument's type matters: it picks the overload, and with it the caps type that the
// templates deduce.
TNaming<MIDIOUTCAPSA> NamingOf(const TMidiOut&) {
    return OutputNaming;
}

TNaming<MIDIINCAPSA> NamingOf(const TMidiIn&) {
    return InputNaming;
}

template <class TPort> std::vector<std::string> RowNames(const TPort& port) {
    std::vector<std::string> names;
    for (int row = 0; row < port.NumDevs(); ++row) {
        // A row is the component's own numbering, so it goes through DeviceID before the services
        // are asked.
        const TPortName device = NamesOfDevice(port.DeviceID(row), NamingOf(port));
        names.push_back(ShownName(device.full, NameView::Text));
    }
    return names;
}

// Each candidate is an index into ports, not checked here, and is printed as it stands so that the
// user can give it back as the port's number.
void ListCandidates(std::span<const TPortName> ports, const std::vector<int>& candidates,
                    NameView view, std::ostream& err) {
    for (int i : candidates)
        err << "  " << i << "  " << ShownName(ports[static_cast<std::size_t>(i)].full, view)
            << '\n';
}

template <class TPort>
std::optional<TExitCode> OpenPort(TPort& port, const std::string& wanted, const char* direction,
                                  NameView view, std::ostream& err) {
    const std::vector<TPortName> ports = Every(NamingOf(port));
    const TPortMatch match = FindPort(ports, wanted);
    switch (match.kind) {
    case TPortMatch::TKind::Unknown:
        if (ports.empty()) {
            err << "velcadi-cli: no " << direction << " port matches '" << wanted
                << "': there are no " << direction << " ports\n";
        } else {
            err << "velcadi-cli: no " << direction << " port matches '" << wanted << "'; the "
                << direction << " ports are:\n";
            ListCandidates(ports, match.candidates, view, err);
        }
        return TExitCode::PortNotFound;
    case TPortMatch::TKind::Ambiguous:
        err << "velcadi-cli: " << direction << " port '" << wanted
            << "' is ambiguous; give one of these numbers or more of its name:\n";
        ListCandidates(ports, match.candidates, view, err);
        return TExitCode::PortNotFound;
    case TPortMatch::TKind::Found:
        break;
    }

    port.SetDevice(static_cast<UINT>(match.index));
    port.SetUsing(true);
    if (port.OpenResult() == MMSYSERR_NOERROR)
        return std::nullopt;
    port.SetUsing(false); // in use only once opened
    // OpenResult and OpenFailure are read after the port was put out of use, so the message relies
    // on them still describing the failed attempt.
    err << "velcadi-cli: cannot open " << direction << " port " << match.index << " ("
        << ShownName(ports[static_cast<std::size_t>(match.index)].full, view) << "): error "
        << port.OpenResult();
    if (!port.OpenFailure().empty())
        err << ": " << port.OpenFailure();
    err << '\n';
    return TExitCode::PortNotOpened;
}

} // namespace

std::vector<TPortName> OutputPorts() {
    return Every(OutputNaming);
}

std::vector<TPortName> InputPorts() {
    return Every(InputNaming);
}

std::vector<std::string> PortNames(const TMidiOut& out) {
    return RowNames(out);
}

std::vector<std::string> PortNames(const TMidiIn& in) {
    return RowNames(in);
}

std::optional<TExitCode> OpenNamedPort(TMidiOut& out, const std::string& wanted, std::ostream& err,
                                       NameView view) {
    return OpenPort(out, wanted, "output", view, err);
}

std::optional<TExitCode> OpenNamedPort(TMidiIn& in, const std::string& wanted, std::ostream& err,
                                       NameView view) {
    return OpenPort(in, wanted, "input", view, err);
}

void ListPorts(std::span<const TPortName> ports, NameView view, std::ostream& out) {
    if (ports.empty())
        out << "  (none)\n";
    for (std::size_t i = 0; i < ports.size(); ++i)
        out << "  " << i << "  " << ShownName(ports[i].full, view) << '\n';
}
