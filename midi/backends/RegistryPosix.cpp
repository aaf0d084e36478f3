#include "midi/backends/Registry.h"

#include "midi/backends/alsa/AlsaBackend.h"
#include "midi/backends/emulated/EmulatedBackend.h"
#include "midi/backends/jack/JackBackend.h"

namespace velcadi::midi {

std::vector<std::unique_ptr<Backend>> CreateBackends() {
    std::vector<std::unique_ptr<Backend>> backends;
    // Real MIDI systems come first, in the order their ports are listed:
    // the ALSA sequencer, then JACK.
    auto alsa = MakeAlsaBackend();
    // Where Velcadi reaches the sequencer, PipeWire's bridge of it into JACK
    // would list every device a second time. Decided once, as the backends
    // are made: the sequencer of a machine does not come and go.
    JackBackendOptions jack;
    jack.listBridgePorts = !alsa->Available();
    backends.push_back(std::move(alsa));
    backends.push_back(MakeJackBackend(std::move(jack)));
    // Last: the emulated device, so a machine with no MIDI still has a port.
    backends.push_back(std::make_unique<emulated::EmulatedBackend>());
    return backends;
}

} // namespace velcadi::midi
