#pragma once

// The end of a connection, with a bound: libjack's close waits on the
// server's socket with none, so a server that stops answering would keep a
// closing program, or the thread that let a connection go, waiting for ever.

#include <jack/jack.h>

#include <chrono>
#include <memory>
#include <string>

namespace velcadi::midi::jack {

class Connection;

// The deleter of a shared Connection. Stops its thread, then closes its
// client on a thread of its own and waits for that at most `bound`. Past the
// bound it says so on stderr and goes on: the thread still owns the
// connection, whose callbacks libjack may call until its close returns, and
// frees it then, or ends with the process.
// Called on the thread that lets go of the connection's last owner.
struct CloseWithin {
    std::chrono::milliseconds bound;

    void operator()(Connection* connection) const;
};

// Unregisters `port` of the connection's client on a thread of its own and
// waits for that at most the connection's CloseBound(); past it says so on
// stderr and goes on: the thread keeps the connection, and so its client,
// until libjack answers. Called on the thread that closes the port's device,
// after the process callback has stopped serving the port.
void UnregisterWithin(std::shared_ptr<Connection> connection, jack_port_t* port);

// One line on stderr: the server did not answer `call` ("open", "close", "unregistering of a port")
// of `client` within `bound`, and the program goes on without it. Any thread.
void SayGivenUp(const char* call, const std::string& client, std::chrono::milliseconds bound);

// Any thread: closes and unregisterings begun and not yet over, waited for or
// given up on.
int ClosesUnderway();

} // namespace velcadi::midi::jack
