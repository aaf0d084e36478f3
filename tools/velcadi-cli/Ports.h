#pragma once

// The machine's MIDI ports as the window lists them (device numbers of the
// services: real ports first, the emulated device last), and opening the one
// a user named.

#include "tools/velcadi-cli/ExitCodes.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

class TMidiIn;
class TMidiOut;

std::vector<std::string> PortNames(const TMidiOut& out);
std::vector<std::string> PortNames(const TMidiIn& in);

// Opens the port that Wanted names (see FindPort). On failure says why on Err
// (for a name that fits none or several ports, listing the candidates) and
// gives the exit code; the port is then closed.
std::optional<TExitCode> OpenNamedPort(TMidiOut& out, const std::string& wanted, std::ostream& err);
std::optional<TExitCode> OpenNamedPort(TMidiIn& in, const std::string& wanted, std::ostream& err);

// "  0  Velcadi Built-in Device" lines, or "  (none)".
void ListPorts(const std::vector<std::string>& names, std::ostream& out);
