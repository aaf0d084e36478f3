#pragma once

// A JACK client of the test process that holds MIDI ports of the names it is
// given, under a client name it is given (one that a test makes unique with
// JackServer::ClientName): names and numbers of ports that no JACK program
// at hand makes. Its ports carry nothing; they are there to be listed and
// opened.

#include "midi/backends/jack/JackHandles.h"

#include <string>
#include <vector>

namespace velcadi::test {

class JackPorts {
public:
    // Opens the client on the server of JACK_DEFAULT_SERVER (or PipeWire's)
    // with the input ports `ins` (where Velcadi sends) and the output ports
    // `outs` (where it listens), and activates it; Running() says whether it could.
    JackPorts(const std::string& client, const std::vector<std::string>& ins,
              const std::vector<std::string>& outs);
    JackPorts(const JackPorts&) = delete;
    JackPorts& operator=(const JackPorts&) = delete;

    bool Running() const { return client_ != nullptr; }
    // A port's full name, as the server has it.
    std::string Port(const std::string& port) const { return name_ + ':' + port; }

private:
    std::string name_;
    midi::jack::ClientHandle client_;
};

} // namespace velcadi::test
