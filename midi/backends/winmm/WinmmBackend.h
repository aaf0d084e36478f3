#pragma once

// The winmm backend: the MIDI devices that Windows lists (USB interfaces and
// their drivers), offered to the services in winmm's own device order.

#include "midi/backends/Backend.h"

#include <memory>

namespace velcadi::midi::winmm {

std::unique_ptr<Backend> MakeWinmmBackend();

} // namespace velcadi::midi::winmm
