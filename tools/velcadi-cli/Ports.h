#pragma once

// The machine's MIDI ports as the services number them (real ports first, the
// emulated device last), every one of them whatever their count, and opening
// the one a user named. Main thread, every call.

#include "midi/components/ShownName.h"
#include "tools/velcadi-cli/Console.h"
#include "tools/velcadi-cli/ExitCodes.h"
#include "tools/velcadi-cli/PortMatch.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

class TMidiIn;
class TMidiOut;

// Every output or input device of the services, by its device number.
std::vector<TPortName> OutputPorts();
std::vector<TPortName> InputPorts();

// The whole names of a port component's rows, Port() indexing them, as a
// message writes them: shown as a program reads them (NameView::Text).
std::vector<std::string> PortNames(const TMidiOut& out);
std::vector<std::string> PortNames(const TMidiIn& in);

// Opens the device that Wanted names among every one of its direction (see
// FindPort). On failure says why on Err (for a name that fits none or several
// ports, listing the candidates), its names as View shows them, and gives the
// exit code; the port is then closed.
std::optional<TExitCode> OpenNamedPort(TMidiOut& out, const std::string& wanted, std::ostream& err,
                                       velcadi::midi::NameView view = StandardErrorView());
std::optional<TExitCode> OpenNamedPort(TMidiIn& in, const std::string& wanted, std::ostream& err,
                                       velcadi::midi::NameView view = StandardErrorView());

// "  0  Velcadi Built-in Device" lines, each port's whole name as View shows
// it, or "  (none)".
void ListPorts(std::span<const TPortName> ports, velcadi::midi::NameView view, std::ostream& out);
