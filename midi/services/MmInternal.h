#pragma once

// What the services show their tests and benchmarks, beyond the public calls.

#include "midi/mmsystem.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velcadi::midi::internal {

// Returns once every open input device has handled the bytes queued so far.
void DrainOpenInputs();

// SysEx bytes that arrived while no buffer was queued, over every input device.
std::uint64_t DroppedSysExBytes();
void ResetDroppedSysExBytes();

// How many buffers are queued at the open input device `device`; empty when it is not open.
std::optional<std::size_t> QueuedInputBuffers(UINT device);

} // namespace velcadi::midi::internal
