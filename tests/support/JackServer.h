#pragma once

// A private JACK server for a test: jackd with the dummy driver (no sound
// card, no real-time rights needed) under a name of its own, which this
// process's JACK clients meet through JACK_DEFAULT_SERVER. Tests that need
// it skip when jackd is not installed.

#include "platform/CHandle.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velcadi::test {

// How a test's server runs.
struct JackServerOptions {
    // Frames a cycle at 48 kHz.
    int period = 256;
    // Synchronous: a cycle waits for every client (up to a long timeout), so a
    // machine too loaded to keep time delays MIDI instead of losing it.
    // Asynchronous, as desktop servers run: a client that misses a cycle
    // loses or doubles data.
    bool sync = true;
};

class JackServer {
public:
    // Whether jackd can be found on PATH.
    static bool Installed();

    // `base` made unique to this process. libjack names a client's socket
    // after the client alone, so clients of the same name on two servers of
    // the same user (tests running side by side) would take each other's.
    static std::string ClientName(const std::string& base);

    // Starts the server under a free name and waits (bounded) until it accepts
    // clients; Error() says why when it did not. Points JACK_DEFAULT_SERVER at it.
    JackServer() : JackServer(JackServerOptions{}) {}
    explicit JackServer(JackServerOptions options);
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // Stops the server and restores JACK_DEFAULT_SERVER.
    ~JackServer();

    bool Running() const { return running_; }
    const std::string& Name() const { return name_; }
    // The server's own output and the reason it is not running.
    std::string Error() const;
    // What the server has printed so far.
    std::string Output() const;

    // Stops the server as a user would (SIGTERM, SIGKILL after a bound).
    void Stop();
    // Holds the server (SIGSTOP) so that it answers no client, as one stuck
    // would; true once every thread of it has stopped (bounded). Release lets
    // it go on (SIGCONT).
    bool Hold();
    void Release();
    // Starts a stopped server again under the same name and waits (bounded)
    // until it accepts clients; false, with Error() saying why, if it does not.
    bool Restart();

    // Runs a JACK program (e.g. {"jack_midi_dump", "-a"}) as a client of this
    // server, its output captured; stopping it sends SIGINT.
    std::unique_ptr<ChildProcess> RunPeer(std::vector<std::string> argv) const;

    // Waits (bounded) until a port named `fullName` exists on the server, or
    // with `present` false until it has gone.
    bool WaitForPort(const std::string& fullName, bool present = true,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    // Connects two ports of the server (source to destination), as a patchbay
    // would; true once the connection is made or was there.
    bool Connect(const std::string& source, const std::string& destination) const;

    // The full names of the server's ports that start with `prefix`.
    std::vector<std::string> Ports(const std::string& prefix) const;

private:
    void Start();
    void RemoveLeftovers() const;

    JackServerOptions options_;
    std::string name_;
    UniqueFd lock_;
    // Set while this server's name is in JACK_DEFAULT_SERVER: the value before.
    std::optional<std::optional<std::string>> previousServer_;
    std::unique_ptr<ChildProcess> jackd_;
    bool running_ = false;
    std::string error_;
};

// A server name that names no running server, for tests of "no server".
std::string UnusedJackServerName();

// Holds, for its lifetime, the one right on this machine to use the JACK
// client name `name` as it is (a name that ClientName has not made unique,
// such as the program's own "Velcadi"): other test processes that take it
// wait. Waits (bounded) for the right; Held() says whether it came.
class ClientNameLock {
public:
    explicit ClientNameLock(const std::string& name);
    ClientNameLock(const ClientNameLock&) = delete;
    ClientNameLock& operator=(const ClientNameLock&) = delete;
    ~ClientNameLock();

    bool Held() const { return fd_.Valid(); }

private:
    UniqueFd fd_;
};

// Sets JACK_DEFAULT_SERVER for a scope.
class ScopedJackServerName {
public:
    explicit ScopedJackServerName(const std::string& name);
    ScopedJackServerName(const ScopedJackServerName&) = delete;
    ScopedJackServerName& operator=(const ScopedJackServerName&) = delete;
    ~ScopedJackServerName();

private:
    std::optional<std::string> previous_;
};

} // namespace velcadi::test
