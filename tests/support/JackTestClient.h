#pragma once

// A JACK client of the test process with a MIDI input "in" and a MIDI output
// "out", its process callback set and running: what the tests' own peers
// (a hostile device, a loopback) stand on.

#include "midi/backends/jack/JackHandles.h"

#include <string>

namespace velcadi::test {

struct JackTestClient {
    std::string name; // as the server gave it
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    midi::jack::ClientHandle client; // empty when it could not be opened and run

    // Deactivates it (it closes when it goes). Fails only when the server
    // has just gone; closing follows anyway.
    ~JackTestClient();
};

// Opens it on the server of JACK_DEFAULT_SERVER (or PipeWire's) as
// ClientName(base) and activates it: Process runs with Arg every cycle from
// then on.
void OpenJackTestClient(JackTestClient& client, const std::string& base,
                        JackProcessCallback process, void* arg);

} // namespace velcadi::test
