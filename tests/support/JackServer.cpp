/*
 * Runs jackd under one of a few fixed names, each claimed through a lock file, and points this
 * process's JACK clients at it through an environment variable. The order matters: claim the lock,
 * set the variable, check that no server answers, clear old files, start. Whether the server is
 * up, and which ports it has, is learned by opening a client of its own, which reaches whatever
 * server the variable names at that moment. Stop() keeps the name, lock and variable, so Restart()
 * can bring back the same server.
 */
#include "tests/support/JackServer.h"

#include "midi/backends/jack/JackHandles.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace velcadi::test {
namespace {

constexpr const char* ServerVariable = "JACK_DEFAULT_SERVER";
constexpr auto StartBound = std::chrono::seconds(15);
constexpr auto PollPause = std::chrono::milliseconds(20);
constexpr auto StopBound = std::chrono::seconds(10);
constexpr const char* SharedMemoryDir = "/dev/shm";
constexpr const char* LockDir = "/tmp";
constexpr int ServerSlots = 8;
constexpr const char* ClientTimeoutMs = "5000";
constexpr auto NameLockBound = std::chrono::seconds(120);

std::atomic<int> serverCounter{0};

void Silent(const char*) {}

using PreviousName = std::optional<std::string>;

// The change holds for the whole process. An unset variable is returned as an empty optional, so
// that restoring can unset it again, and the old value is copied because setenv may invalidate
// what getenv returned.
PreviousName SwapServerName(const std::string& name) {
    std::optional<std::string> previous;
    if (const char* value = std::getenv(ServerVariable)) {
        previous = value;
    }
    ::setenv(ServerVariable, name.c_str(), 1);
    return previous;
}

void RestoreServerName(const PreviousName& previous) {
    if (previous) {
        ::setenv(ServerVariable, previous->c_str(), 1);
    } else {
        ::unsetenv(ServerVariable);
    }
}

// A client of the server, for looking; libjack's chatter silenced.
midi::jack::ClientHandle OpenProbe() {
    // These callbacks are global to libjack, so they stay silenced for the process's other clients
    // too.
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    jack_status_t status{};
    // Without JackNoStartServer libjack might launch a server itself, and the probe would then
    // succeed when the test's server is not there.
    return midi::jack::ClientHandle(jack_client_open(
        JackServer::ClientName("VelcadiTestProbe").c_str(), JackNoStartServer, &status));
}

} // namespace

bool JackServer::Installed() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries are passed over rather than taken as the current folder.
        if (!dir.empty() && ::access((std::filesystem::path(dir) / "jackd").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// In process 1234, "monitor" becomes "monitor-1234". The same base gives the same name throughout
// a process, so two clients there need different bases.
std::string JackServer::ClientName(const std::string& base) {
    return base + "-" + std::to_string(::getpid());
}

std::string UnusedJackServerName() {
    return "velcadi-none-" + std::to_string(::getpid()) + "-" + std::to_string(++serverCounter);
}

JackServer::JackServer(JackServerOptions options) : options_(options) {
    if (!Installed()) {
        error_ = "jackd is not installed";
        return;
    }
    // libjack keeps a table of at most eight servers a user runs, and frees
    // the entry of a server that died without unregistering only when a
    // server of the same name starts: so the names come from a small set,
    // each claimed with a lock that dies with its holder.
    for (int slot = 1; slot <= ServerSlots && !running_; ++slot) {
        const std::string lockPath = std::string(LockDir) + "/velcadi-jackd-" +
                                     std::to_string(::getuid()) + "-" + std::to_string(slot) +
                                     ".lock";
        // An flock lasts as long as any copy of its descriptor is open; close-on-exec keeps jackd
        // from inheriting one and holding the slot after this process has gone. The file itself
        // stays, since deleting it would let two processes lock different files under one path.
        UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // Does not wait: a slot held by another test is passed over for the next.
        if (!lock.Valid() || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        lock_ = std::move(lock);
        name_ = "velcadi-test-" + std::to_string(slot);
        previousServer_ = SwapServerName(name_);
        if (OpenProbe()) {
            error_ += "a server named " + name_ + " runs without its lock\n";
        } else {
            RemoveLeftovers(); // a stale socket keeps jackd from starting
            Start();
        }
        // A slot that did not come up is undone before the next is tried. The lock goes last, so
        // that no other test claims the name while this one is still clearing up.
        if (!running_) {
            Stop();
            RestoreServerName(*previousServer_);
            previousServer_.reset();
            lock_ = UniqueFd();
        }
    }
}

void JackServer::Start() {
    std::vector<std::string> argv{"jackd", "--no-realtime"};
    if (options_.sync) {
        // With a long client timeout: see JackServerOptions::sync.
        argv.insert(argv.end(), {"--sync", "--timeout", ClientTimeoutMs});
    }
    // At 48000 frames a second the default period of 256 makes a cycle of about 5.3 ms.
    argv.insert(argv.end(),
                {"-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(options_.period)});
    jackd_ = std::make_unique<ChildProcess>(std::move(argv));
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Looked at before probing, so that a jackd that fails at once is reported with its output
        // instead of after the full StartBound. error_ is appended to, and so keeps the reasons
        // from earlier slots.
        if (!jackd_->Running()) {
            error_ += name_ + ": jackd exited:\n" + jackd_->Output();
            return;
        }
        if (OpenProbe()) {
            running_ = true;
            return;
        }
        std::this_thread::sleep_for(PollPause);
    }
    error_ += name_ + ": jackd did not accept clients in time:\n" + jackd_->Output();
}

JackServer::~JackServer() {
    // The server is stopped while lock_ still claims its name. previousServer_ is empty if no slot
    // worked, as the variable was then restored already.
    Stop();
    if (previousServer_) {
        RestoreServerName(*previousServer_);
    }
}

std::string JackServer::Error() const {
    return error_;
}

std::string JackServer::Output() const {
    return jackd_ ? jackd_->Output() : std::string();
}

void JackServer::Stop() {
    if (jackd_) {
        // RemoveLeftovers() may only follow this: the files belong to the server until its process
        // has been reaped.
        jackd_->Stop(StopBound);
        RemoveLeftovers();
    }
    running_ = false;
}

bool JackServer::Hold() {
    if (!jackd_) {
        return false;
    }
    jackd_->Signal(SIGSTOP);
    // The signal call returns before the threads have stopped, and until then the server could
    // still answer a client.
    return jackd_->WaitUntilStopped(StopBound);
}

void JackServer::Release() {
    if (jackd_) {
        jackd_->Signal(SIGCONT);
    }
}

bool JackServer::Restart() {
    // Also works on a server that is already stopped, and clears leftover files that would hinder
    // the new start.
    Stop();
    Start();
    return running_;
}

// A server killed after the bound, or clients abandoned once it had gone,
// leave their semaphores and socket behind; their names hold this server's.
void JackServer::RemoveLeftovers() const {
    // For user 1000 and slot 1 this is "jack_sem.1000_velcadi-test-1_". The closing underscore
    // keeps a name from matching a longer one that begins with it.
    const std::string semaphores = "jack_sem." + std::to_string(::getuid()) + "_" + name_ + "_";
    const std::string socket = "jack_" + name_ + "_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(SharedMemoryDir, error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(semaphores, 0) == 0 || file.rfind(socket, 0) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

std::unique_ptr<ChildProcess> JackServer::RunPeer(std::vector<std::string> argv) const {
    // JACK's example clients close their client on SIGINT but die at once on
    // SIGTERM, and a synchronous server then waits for the dead client at every
    // cycle until its timeout: every other client's request stalls for seconds.
    return std::make_unique<ChildProcess>(std::move(argv), SIGINT);
}

bool JackServer::WaitForPort(const std::string& fullName, bool present,
                             std::chrono::milliseconds bound) const {
    auto probe = OpenProbe();
    // No server to ask means false, even when waiting for a port to go away.
    if (!probe) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Loops while the port's existence differs from what is wanted, so one condition serves both
    // appearing and disappearing.
    while ((jack_port_by_name(probe.get(), fullName.c_str()) != nullptr) != present) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollPause);
    }
    return true;
}

bool JackServer::Connect(const std::string& source, const std::string& destination) const {
    auto probe = OpenProbe();
    if (!probe) {
        return false;
    }
    const int connected = jack_connect(probe.get(), source.c_str(), destination.c_str());
    // EEXIST means the two were connected before, which counts as success but still goes through
    // the wait below.
    if (connected != 0 && connected != EEXIST) {
        return false;
    }
    // The server switches to the new graph a cycle or more later; until then
    // what the source sends does not reach the destination.
    jack_port_t* port = jack_port_by_name(probe.get(), source.c_str());
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    // A null port means that the source has gone since the connection was made; the result is then
    // false.
    while (port != nullptr && !jack_port_connected_to(port, destination.c_str())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollPause);
    }
    return port != nullptr;
}

std::vector<std::string> JackServer::Ports(const std::string& prefix) const {
    std::vector<std::string> ports;
    auto probe = OpenProbe();
    if (!probe) {
        return ports;
    }
    // The array ends with a null pointer, is itself null when there are no ports, and has to be
    // released with jack_free. The prefix is compared below because jack_get_ports takes regular
    // expressions, in which characters of a name could have a special meaning.
    const char** names = jack_get_ports(probe.get(), nullptr, nullptr, 0);
    for (const char** name = names; name != nullptr && *name != nullptr; ++name) {
        if (std::string(*name).rfind(prefix, 0) == 0) {
            ports.emplace_back(*name);
        }
    }
    jack_free(static_cast<void*>(names));
    return ports;
}

ClientNameLock::ClientNameLock(const std::string& name) {
    std::string file = name;
    // Makes the name fit for a file name: "My app/1" becomes "My_app_1". Names that differ only in
    // such characters share a lock, which costs some waiting but never lets two holders in.
    for (char& c : file) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    const std::string path = std::string(LockDir) + "/velcadi-jack-client-" +
                             std::to_string(::getuid()) + "-" + file + ".lock";
    UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.Valid()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + NameLockBound;
    // Polled because a blocking flock has no time limit. After NameLockBound the constructor
    // returns with fd_ unset, so Held() is false.
    while (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(PollPause);
    }
    fd_ = std::move(lock);
}

ClientNameLock::~ClientNameLock() = default;

// Nested scopes must end in reverse order, as each puts back the value it found.
ScopedJackServerName::ScopedJackServerName(const std::string& name)
    : previous_(SwapServerName(name)) {}

ScopedJackServerName::~ScopedJackServerName() {
    RestoreServerName(previous_);
}

} // namespace velcadi::test
