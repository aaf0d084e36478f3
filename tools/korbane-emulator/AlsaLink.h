#pragma once

#include "tools/korbane-emulator/Link.h"

#include <memory>
#include <string>

namespace velcadi::emulator {

// The device as an ALSA sequencer client with a port "in" that others write
// to and a port "out" they subscribe to. Null, with `error` saying why, when
// the sequencer cannot be opened (no /dev/snd/seq).
std::unique_ptr<Link> OpenAlsaLink(const std::string& clientName, std::string& error);

} // namespace velcadi::emulator
