#pragma once

// The end of a connection, with a bound: libjack's close waits on the
// server's socket with none, so a server that stops answering would keep a
// closing program, or the thread that let a connection go, waiting for ever.

#include <chrono>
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

// One line on stderr: the server did not answer `call` ("open", "close") of
// `client` within `bound`, and the program goes on without it. Any thread.
void SayGivenUp(const char* call, const std::string& client, std::chrono::milliseconds bound);

// Any thread: closes begun and not yet over, waited for or given up on.
int ClosesUnderway();

} // namespace velcadi::midi::jack
