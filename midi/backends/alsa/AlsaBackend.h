#pragma once

// The ALSA sequencer backend: one sequencer client that offers every readable
// and writable port of the other clients. Large blocks go out in chunks paced
// to the MIDI wire, so a port that ends at a cable never drops a byte.

#include "midi/backends/Backend.h"

#include <memory>
#include <string>

namespace velcadi::midi {

// The backend of a sequencer client named `clientName`. When the sequencer
// cannot be opened (no /dev/snd/seq) it is simply unavailable and lists nothing.
std::unique_ptr<Backend> MakeAlsaBackend(std::string clientName = "Velcadi");

} // namespace velcadi::midi
