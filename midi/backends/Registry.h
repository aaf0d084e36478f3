#pragma once

#include "midi/backends/Backend.h"

#include <memory>
#include <vector>

namespace velcadi::midi {

// Every backend this build knows, real MIDI systems first, the emulated
// Korbane device last. The device list asks each whether it is available.
std::vector<std::unique_ptr<Backend>> CreateBackends();

} // namespace velcadi::midi
