#pragma once

// Owners of libjack's C handles, shared by the JACK backend and the
// emulator program's JACK link.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <memory>

namespace velcadi::midi::jack {

struct ClientCloser {
    void operator()(jack_client_t* client) const {
        // Closing fails only when the server is already gone: nothing left to free then.
        [[maybe_unused]] const int closed = jack_client_close(client);
    }
};
using ClientHandle = std::unique_ptr<jack_client_t, ClientCloser>;

struct RingFree {
    void operator()(jack_ringbuffer_t* ring) const { jack_ringbuffer_free(ring); }
};
using Ring = std::unique_ptr<jack_ringbuffer_t, RingFree>;

// The NULL-terminated name lists that jack_get_ports returns.
struct JackFree {
    void operator()(const char** names) const { jack_free(static_cast<void*>(names)); }
};
using PortNameList = std::unique_ptr<const char*, JackFree>;

} // namespace velcadi::midi::jack
