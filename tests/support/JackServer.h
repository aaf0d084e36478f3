#pragma once

// A private JACK server for a test, under a name of its own: no sound card,
// no real-time rights needed. Which server the environment says:
//
//   VELCADI_JACK_SERVER   "jackd" (the default, also when empty) or
//                         "pipewire". jackd runs with the dummy driver; this
//                         process's JACK clients meet it through
//                         JACK_DEFAULT_SERVER. PipeWire runs with a
//                         configuration of this file's own (no session
//                         manager, no devices, a dummy driver) in a runtime
//                         folder of its own under /tmp, PIPEWIRE_CORE naming
//                         its socket; this process's clients meet it through
//                         PIPEWIRE_REMOTE, set to the socket's path. The
//                         process must then run PipeWire's JACK library
//                         (LD_LIBRARY_PATH=.../pipewire-0.3/jack, as pw-jack
//                         does): a server that does not match the JACK library
//                         loaded fails to start and says why.
//   VELCADI_PIPEWIRE      the PipeWire server program (default: `pipewire` on
//                         PATH); `pw-metadata` is taken from beside it, else
//                         from PATH.
//   VELCADI_REQUIRE_JACK  "1": a test that finds no server program fails
//                         instead of skipping (scripts/test.sh's pipewire
//                         stage sets it; see VELCADI_NEED_JACK_SERVER).
//
// Child processes (velcadi-cli, korbane-emulator, jack_midi_dump) inherit
// the variable, and so meet the same server. Tests that need to know which
// server they run against ask midi::jack::LoadedJackServer(), not these
// variables.

#include "platform/CHandle.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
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
    // loses or doubles data. jackd only: PipeWire has no synchronous mode (its
    // graph never waits for a late client), so there it means nothing.
    bool sync = true;
};

// The server programs JackServer can run.
enum class JackServerKind { Jackd, PipeWire };

class JackServer {
public:
    // What VELCADI_JACK_SERVER asks for.
    static JackServerKind Kind();
    // Whether the server program (and, for PipeWire, pw-metadata) can be found.
    static bool Installed();
    // Why not, for a test's skip: "jackd is not installed".
    static std::string NotInstalled();
    // Whether VELCADI_REQUIRE_JACK=1 says that a server must be there.
    static bool Required();

    // `base` made unique to this process. JACK2's libjack names a client's
    // socket after the client alone, so clients of the same name on two
    // servers of the same user (tests running side by side) would take each
    // other's.
    static std::string ClientName(const std::string& base);

    // Starts the server under a free name and waits (bounded) until it accepts
    // clients, a probe client of this process's opening; Error() says why when
    // it did not. Points JACK_DEFAULT_SERVER (jackd) or PIPEWIRE_REMOTE
    // (PipeWire) at it. PipeWire's quantum is then set to the period
    // (clock.force-quantum in its "settings" metadata, with pw-metadata), and
    // the server counts as running once a new client sees that quantum.
    JackServer() : JackServer(JackServerOptions{}) {}
    explicit JackServer(JackServerOptions options);
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // Stops the server, removes its runtime folder (PipeWire) and restores
    // the variable.
    ~JackServer();

    bool Running() const { return running_; }
    const std::string& Name() const { return name_; }
    // The server's own output and the reason it is not running.
    std::string Error() const;
    // What the server has printed so far.
    std::string Output() const;

    // Stops the server as a user would: SIGTERM to its process, SIGKILL after
    // a bound. What it leaves behind (jackd's semaphores and sockets in
    // /dev/shm, PipeWire's socket and lock) is removed.
    void Stop();
    // Ends the server at once (SIGKILL), as a crash would: after Hold(), it
    // runs no further cycle. Its leftovers are removed as by Stop().
    void Kill();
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
    // would; true once the connection is made or was there, and carries: on
    // PipeWire a link is there before it carries, so this waits (bounded)
    // until every link of the server is active (pw-dump says so).
    bool Connect(const std::string& source, const std::string& destination) const;

    // Waits (bounded) until every link of the server carries: at once on
    // jackd; on PipeWire once pw-dump shows each one active. A link another
    // client made to a port of ours is set up at our end on its own time,
    // after that client has seen it made.
    bool AwaitActiveLinks() const;

    // What a failed test prints: the end of Output() and, on PipeWire, the
    // state of each link of the graph as pw-dump shows it ("active",
    // "negotiating", an error), which tells a link that never carried from a
    // lost message.
    std::string FailureReport() const;

    // The full names of the server's ports that start with `prefix`.
    std::vector<std::string> Ports(const std::string& prefix) const;

private:
    void StartJackd();
    void StartPipeWire();
    void Start();
    // Whether the JACK library this process loaded is the one for kind_;
    // error_ says why not.
    bool LibraryMatches();
    // Runs pw-metadata to force the quantum, and waits (bounded) until a new
    // client sees it.
    bool SetQuantum();
    // PipeWire: whether at least `links` links of the server are active.
    bool LinksActive(std::size_t links) const;
    std::string LinkStates() const;
    void RemoveLeftovers() const;

    JackServerKind kind_;
    JackServerOptions options_;
    std::string name_;
    // jackd: the lock of the slot whose name this server has.
    UniqueFd lock_;
    // PipeWire: the server's runtime folder, which holds its configuration,
    // its socket and its lock.
    std::filesystem::path runtimeDir_;
    // Set while this server's name is in the variable: the value before.
    std::optional<std::optional<std::string>> previousServer_;
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
    std::string error_;
};

// A server name that names no running server, for tests of "no server".
std::string UnusedJackServerName();

// In a test's body or SetUp (GoogleTest's macros at hand): skips it, saying so and `why` it needs a
// server, when the server program is not installed; fails it instead where VELCADI_REQUIRE_JACK=1
// says there must be one.
#define VELCADI_NEED_JACK_SERVER(why)                                                              \
    do {                                                                                           \
        if (!::velcadi::test::JackServer::Installed()) {                                           \
            if (::velcadi::test::JackServer::Required()) {                                         \
                FAIL() << "VELCADI_REQUIRE_JACK=1 but "                                            \
                       << ::velcadi::test::JackServer::NotInstalled();                             \
            }                                                                                      \
            GTEST_SKIP() << ::velcadi::test::JackServer::NotInstalled() << ": " << (why);          \
        }                                                                                          \
    } while (false)

// Holds, for its lifetime, the one right on this machine to use the JACK
// client name `name` as it is (a name that ClientName has not made unique,
// such as the program's own "Velcadi"): other test processes that take it
// wait. Waits (bounded) for the right; Held() says whether it came.
// Needed on jackd: JACK2 (1.9.21) binds a client's notification socket, while
// the client opens, to /dev/shm/jack_<client>_<uid>_0, after the client and
// the user alone (two "VcX" clients on servers "vlA" and "vlB" both bound
// /dev/shm/jack_VcX_0_0), so a client of that name opening on another server
// of the same user at the same time takes the first one's socket. PipeWire's clients have no socket
// of their own (each talks to its server over the server's socket, and names are the server's own
// business): where VELCADI_JACK_SERVER says PipeWire, the right is held at once and nothing is
// locked.
class ClientNameLock {
public:
    explicit ClientNameLock(const std::string& name);
    ClientNameLock(const ClientNameLock&) = delete;
    ClientNameLock& operator=(const ClientNameLock&) = delete;
    ~ClientNameLock();

    bool Held() const { return held_; }

private:
    UniqueFd fd_;
    bool held_ = false;
};

// Points this process's JACK clients at the server `name` for a scope:
// JACK_DEFAULT_SERVER, and PIPEWIRE_REMOTE too where VELCADI_JACK_SERVER says
// PipeWire (whose JACK library reads only that).
class ScopedJackServerName {
public:
    explicit ScopedJackServerName(const std::string& name);
    ScopedJackServerName(const ScopedJackServerName&) = delete;
    ScopedJackServerName& operator=(const ScopedJackServerName&) = delete;
    ~ScopedJackServerName();

private:
    std::optional<std::string> previous_;
    std::optional<std::optional<std::string>> previousRemote_;
};

} // namespace velcadi::test
