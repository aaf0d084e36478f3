#include "midi/backends/Registry.h"

#include "midi/backends/emulated/EmulatedBackend.h"
#include "midi/backends/winmm/WinmmBackend.h"

namespace velcadi::midi {

std::vector<std::unique_ptr<Backend>> CreateBackends() {
    std::vector<std::unique_ptr<Backend>> backends;
    // The system's own MIDI devices first.
    backends.push_back(winmm::MakeWinmmBackend());
    // Last: the emulated device, so a machine with no MIDI still has a port.
    backends.push_back(std::make_unique<emulated::EmulatedBackend>());
    return backends;
}

} // namespace velcadi::midi
