#pragma once

#include "tools/korbane-emulator/Link.h"

#include <memory>
#include <string>

namespace velcadi::emulator {

// The device as a client of a JACK server that already runs (none is ever
// started), with a MIDI port "in" and a MIDI port "out". Null, with `error`
// saying why, when no server can be reached.
std::unique_ptr<Link> OpenJackLink(const std::string& clientName, std::string& error);

} // namespace velcadi::emulator
