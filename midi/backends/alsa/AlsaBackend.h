#pragma once

// The ALSA sequencer backend: one sequencer client that offers every readable
// and writable port of the other clients. Large blocks go out in chunks paced
// to the MIDI wire, so a port that ends at a cable never drops a byte.

#include "midi/backends/Backend.h"

#include <functional>
#include <memory>
#include <string>

namespace velcadi::midi {

struct AlsaBackendOptions {
    std::string clientName = "Velcadi";
    // Tests: the result of every read of an incoming event (0 or more, or a
    // negative error as alsa-lib returns it) passes through this on the
    // reader thread, and the reader acts on what it returns, so a test can
    // make reading fail as a broken sequencer would. Empty: the result as it is.
    std::function<int(int)> readResult;
};

// The backend of a sequencer client. When the sequencer cannot be opened (no
// /dev/snd/seq) it is simply unavailable and lists nothing.
std::unique_ptr<Backend> MakeAlsaBackend(AlsaBackendOptions options);
std::unique_ptr<Backend> MakeAlsaBackend(std::string clientName = "Velcadi");

} // namespace velcadi::midi
