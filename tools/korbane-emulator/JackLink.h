#pragma once

#include "tools/korbane-emulator/Link.h"

#include <memory>
#include <string>

namespace velcadi::emulator {

// The device as a client of a JACK server that already runs (none is ever
// started), with a MIDI port "in" and a MIDI port "out". Each message the
// device sends leaves "out" as one event once it is complete; one longer than
// any event the server takes goes in pieces where the server joins them, and
// is not sent (said in the link's notices) where it does not. Null, with
// `error` saying why, when no server can be reached.
std::unique_ptr<Link> OpenJackLink(const std::string& clientName, std::string& error);

} // namespace velcadi::emulator
