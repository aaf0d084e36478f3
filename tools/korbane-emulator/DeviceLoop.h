#pragma once

// Runs the emulated device on a MIDI system: what arrives at the link's input
// goes to the device (and the log), a host connecting to the output makes the
// device announce itself, and what the device puts out goes to the link's
// output when it is due.

#include "midi/backends/emulated/KorbaneDevice.h"
#include "tools/korbane-emulator/Link.h"
#include "tools/korbane-emulator/MessageLog.h"

#include <atomic>

namespace velcadi::emulator {

// Called on the main thread. Returns when `stop` is set (and the link
// interrupted) or the link has gone; true for the first, false for the second.
bool RunDevice(Link& link, const midi::emulated::KorbaneDevice::Options& options, MessageLog* log,
               const std::atomic<bool>& stop);

} // namespace velcadi::emulator
