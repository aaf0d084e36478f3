#include "midi/backends/Registry.h"

#include "midi/backends/emulated/EmulatedBackend.h"

namespace velcadi::midi {

std::vector<std::unique_ptr<Backend>> CreateBackends() {
    std::vector<std::unique_ptr<Backend>> backends;
    // Real MIDI systems go here, in the order their ports are listed.
    backends.push_back(std::make_unique<emulated::EmulatedBackend>());
    return backends;
}

} // namespace velcadi::midi
