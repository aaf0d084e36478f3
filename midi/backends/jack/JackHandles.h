#pragma once

// Owners of libjack's C handles, shared by the JACK backend and the
// emulator program's JACK link.

#include "platform/CHandle.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

namespace velcadi::midi::jack {

// Closing fails only when the server is already gone: nothing left to free then.
using ClientHandle = CHandle<jack_client_t, jack_client_close>;
using Ring = CHandle<jack_ringbuffer_t, jack_ringbuffer_free>;
// The NULL-terminated name lists that jack_get_ports returns.
using PortNameList = CHandle<const char*, jack_free>;

} // namespace velcadi::midi::jack
