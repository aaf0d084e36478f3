#include "tests/support/JackServer.h"

#include "midi/backends/jack/JackHandles.h"
#include "midi/backends/jack/JackServerIdentity.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace velcadi::test {
namespace {

constexpr const char* ServerVariable = "JACK_DEFAULT_SERVER";
constexpr const char* RemoteVariable = "PIPEWIRE_REMOTE";
constexpr const char* KindVariable = "VELCADI_JACK_SERVER";
constexpr const char* PipeWireVariable = "VELCADI_PIPEWIRE";
constexpr const char* RequireVariable = "VELCADI_REQUIRE_JACK";
constexpr const char* DefaultPipeWire = "pipewire";
constexpr const char* MetadataTool = "pw-metadata";
constexpr const char* DumpTool = "pw-dump";
// How pw-dump shows a link that carries (in both 0.3 and 1.x).
constexpr const char* ActiveLink = "\"state\": \"active\"";
constexpr auto StartBound = std::chrono::seconds(15);
constexpr auto MetadataBound = std::chrono::seconds(10);
constexpr auto PollPause = std::chrono::milliseconds(20);
constexpr auto StopBound = std::chrono::seconds(10);
constexpr const char* SharedMemoryDir = "/dev/shm";
constexpr const char* LockDir = "/tmp";
constexpr int ServerSlots = 8;
constexpr const char* ClientTimeoutMs = "5000";
constexpr auto NameLockBound = std::chrono::seconds(120);
constexpr int SampleRate = 48000;

// A private PipeWire: the daemon's own protocol, clients' access, the
// "settings" metadata (where the quantum is forced), nodes and links for
// JACK clients, and one dummy driver that runs the graph; no session
// manager, no devices, no D-Bus, no real-time scheduling.
constexpr const char* PipeWireConfig =
    R"(# Written by Velcadi's tests (tests/support/JackServer.cpp) for one private server.
context.properties = {
    core.daemon                 = true
    default.clock.rate          = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum       = 1024
    default.clock.min-quantum   = 16
    default.clock.max-quantum   = 8192
    support.dbus                = false
}
context.spa-libs = {
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
]
)";

std::atomic<int> serverCounter{0};

void Silent(const char*) {}

using PreviousName = std::optional<std::string>;

PreviousName SwapVariable(const char* variable, const std::string& value) {
    std::optional<std::string> previous;
    if (const char* now = std::getenv(variable)) {
        previous = now;
    }
    ::setenv(variable, value.c_str(), 1);
    return previous;
}

void RestoreVariable(const char* variable, const PreviousName& previous) {
    if (previous) {
        ::setenv(variable, previous->c_str(), 1);
    } else {
        ::unsetenv(variable);
    }
}

// The variable through which this process's clients find a server of `kind`.
const char* ClientVariable(JackServerKind kind) {
    return kind == JackServerKind::PipeWire ? RemoteVariable : ServerVariable;
}

// `program` itself when it names a path, else the first of its name on PATH;
// empty when there is none.
std::filesystem::path FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? std::filesystem::path(program)
                                                    : std::filesystem::path();
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::string PipeWireProgram() {
    const char* value = std::getenv(PipeWireVariable);
    return value != nullptr && *value != '\0' ? value : DefaultPipeWire;
}

// A tool of the same PipeWire: beside its server program, else on PATH.
std::filesystem::path PipeWireTool(const char* tool) {
    const auto server = FindProgram(PipeWireProgram());
    if (!server.empty()) {
        const auto beside = server.parent_path() / tool;
        if (::access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return FindProgram(tool);
}

std::filesystem::path MetadataProgram() {
    return PipeWireTool(MetadataTool);
}

// The connections of the server's ports, each counted once (at its output).
std::size_t Connections(jack_client_t* probe) {
    std::size_t connections = 0;
    const char** outputs = jack_get_ports(probe, nullptr, nullptr, JackPortIsOutput);
    for (const char** name = outputs; name != nullptr && *name != nullptr; ++name) {
        jack_port_t* port = jack_port_by_name(probe, *name);
        const char** peers = port != nullptr ? jack_port_get_all_connections(probe, port) : nullptr;
        for (const char** peer = peers; peer != nullptr && *peer != nullptr; ++peer) {
            ++connections;
        }
        jack_free(static_cast<void*>(peers));
    }
    jack_free(static_cast<void*>(outputs));
    return connections;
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

JackServerKind JackServer::Kind() {
    const char* value = std::getenv(KindVariable);
    return value != nullptr && std::string(value) == "pipewire" ? JackServerKind::PipeWire
                                                                : JackServerKind::Jackd;
}

bool JackServer::Installed() {
    if (Kind() == JackServerKind::PipeWire) {
        return !FindProgram(PipeWireProgram()).empty() && !MetadataProgram().empty() &&
               !PipeWireTool(DumpTool).empty();
    }
    return !FindProgram("jackd").empty();
}

std::string JackServer::NotInstalled() {
    if (Kind() == JackServerKind::PipeWire) {
        if (FindProgram(PipeWireProgram()).empty()) {
            return std::string("the PipeWire server \"") + PipeWireProgram() + "\" (" +
                   PipeWireVariable + ") is not installed";
        }
        return std::string(MetadataTool) + " or " + DumpTool + " is not installed beside " +
               PipeWireProgram() + " nor on PATH";
    }
    return "jackd is not installed";
}

bool JackServer::Required() {
    const char* value = std::getenv(RequireVariable);
    return value != nullptr && std::string(value) == "1";
}

// In process 1234, "monitor" becomes "monitor-1234". The same base gives the same name throughout
// a process, so two clients there need different bases.
std::string JackServer::ClientName(const std::string& base) {
    return base + "-" + std::to_string(::getpid());
}

std::string UnusedJackServerName() {
    return "velcadi-none-" + std::to_string(::getpid()) + "-" + std::to_string(++serverCounter);
}

JackServer::JackServer(JackServerOptions options) : kind_(Kind()), options_(options) {
    if (!Installed()) {
        error_ = NotInstalled();
        return;
    }
    if (!LibraryMatches()) {
        return;
    }
    if (kind_ == JackServerKind::PipeWire) {
        StartPipeWire();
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
        UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock.Valid() || ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        lock_ = std::move(lock);
        name_ = "velcadi-test-" + std::to_string(slot);
        previousServer_ = SwapVariable(ServerVariable, name_);
        if (OpenProbe()) {
            error_ += "a server named " + name_ + " runs without its lock\n";
        } else {
            RemoveLeftovers(); // a stale socket keeps jackd from starting
            Start();
        }
        if (!running_) {
            Stop();
            RestoreVariable(ServerVariable, *previousServer_);
            previousServer_.reset();
            lock_ = UniqueFd();
        }
    }
}

bool JackServer::LibraryMatches() {
    const auto& loaded = midi::jack::LoadedJackServer();
    if (kind_ == JackServerKind::PipeWire && !loaded.pipewire) {
        error_ = std::string(KindVariable) + "=pipewire, but this process's JACK library is " +
                 loaded.Describe() +
                 "'s: run it with PipeWire's (LD_LIBRARY_PATH=<lib>/pipewire-0.3/jack, as pw-jack "
                 "does)";
        return false;
    }
    if (kind_ == JackServerKind::Jackd && loaded.pipewire) {
        error_ = "this process's JACK library is " + loaded.Describe() +
                 "'s, which does not reach jackd: set " + KindVariable + "=pipewire";
        return false;
    }
    return true;
}

// Each server a name and a runtime folder of its own: no registry to share,
// nothing of another server's to meet.
void JackServer::StartPipeWire() {
    name_ = "velcadi-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serverCounter);
    std::string folder = std::string(LockDir) + "/velcadi-pipewire-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        error_ = "cannot make a runtime folder under " + std::string(LockDir) + ": " +
                 std::strerror(errno);
        return;
    }
    runtimeDir_ = folder;
    std::ofstream(runtimeDir_ / "pipewire.conf") << PipeWireConfig;
    previousServer_ = SwapVariable(RemoteVariable, (runtimeDir_ / name_).string());
    if (OpenProbe()) {
        error_ += "a server answers at " + (runtimeDir_ / name_).string() + " before it started\n";
        return;
    }
    Start();
}

void JackServer::Start() {
    if (kind_ == JackServerKind::PipeWire) {
        // env gives the server its folder and socket name, then becomes it:
        // the pid is the server's.
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "env", "PIPEWIRE_RUNTIME_DIR=" + runtimeDir_.string(), "PIPEWIRE_CORE=" + name_,
            FindProgram(PipeWireProgram()).string(), "-c",
            (runtimeDir_ / "pipewire.conf").string()});
    } else {
        StartJackd();
    }
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    const std::string program = kind_ == JackServerKind::PipeWire ? PipeWireProgram() : "jackd";
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_->Running()) {
            error_ += name_ + ": " + program + " exited:\n" + process_->Output();
            return;
        }
        if (OpenProbe()) {
            running_ = kind_ == JackServerKind::Jackd || SetQuantum();
            return;
        }
        std::this_thread::sleep_for(PollPause);
    }
    error_ += name_ + ": " + program + " did not accept clients in time:\n" + process_->Output();
}

bool JackServer::SetQuantum() {
    const std::string quantum = std::to_string(options_.period);
    ChildProcess metadata(
        {MetadataProgram().string(), "-n", "settings", "0", "clock.force-quantum", quantum});
    // It ends once the server has taken the setting.
    metadata.WaitForOutput([](const std::string&) { return false; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(MetadataBound));
    const auto deadline = std::chrono::steady_clock::now() + MetadataBound;
    while (std::chrono::steady_clock::now() < deadline) {
        auto probe = OpenProbe();
        if (probe &&
            jack_get_buffer_size(probe.get()) == static_cast<jack_nframes_t>(options_.period) &&
            jack_get_sample_rate(probe.get()) == static_cast<jack_nframes_t>(SampleRate)) {
            return true;
        }
        std::this_thread::sleep_for(PollPause);
    }
    error_ += name_ + ": the quantum did not become " + quantum + " frames at " +
              std::to_string(SampleRate) + " Hz; " + MetadataTool + " said:\n" + metadata.Output();
    return false;
}

void JackServer::StartJackd() {
    std::vector<std::string> argv{"jackd", "--no-realtime"};
    if (options_.sync) {
        // With a long client timeout: see JackServerOptions::sync.
        argv.insert(argv.end(), {"--sync", "--timeout", ClientTimeoutMs});
    }
    argv.insert(argv.end(), {"-n", name_, "-d", "dummy", "-r", std::to_string(SampleRate), "-p",
                             std::to_string(options_.period)});
    process_ = std::make_unique<ChildProcess>(std::move(argv));
}

JackServer::~JackServer() {
    Stop();
    if (previousServer_) {
        RestoreVariable(ClientVariable(kind_), *previousServer_);
    }
    if (!runtimeDir_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(runtimeDir_, error);
    }
}

std::string JackServer::Error() const {
    return error_;
}

std::string JackServer::Output() const {
    return process_ ? process_->Output() : std::string();
}

void JackServer::Stop() {
    if (process_) {
        process_->Stop(StopBound);
        RemoveLeftovers();
    }
    running_ = false;
}

void JackServer::Kill() {
    if (process_) {
        process_->Signal(SIGKILL);
        process_->Stop(StopBound); // reaps it
        RemoveLeftovers();
    }
    running_ = false;
}

bool JackServer::Hold() {
    if (!process_) {
        return false;
    }
    process_->Signal(SIGSTOP);
    return process_->WaitUntilStopped(StopBound);
}

void JackServer::Release() {
    if (process_) {
        process_->Signal(SIGCONT);
    }
}

bool JackServer::Restart() {
    Stop();
    if (name_.empty()) {
        return false; // never started: no name, no folder
    }
    Start();
    return running_;
}

// A server killed after the bound, or clients abandoned once it had gone,
// leave their semaphores and socket behind; their names hold this server's.
// PipeWire leaves its socket and lock (and its manager socket) in its folder.
void JackServer::RemoveLeftovers() const {
    if (kind_ == JackServerKind::PipeWire) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_, error)) {
            if (entry.path().filename().string().rfind(name_, 0) == 0) {
                std::filesystem::remove(entry.path(), error);
            }
        }
        return;
    }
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
    if (connected != 0 && connected != EEXIST) {
        return false;
    }
    // The server switches to the new graph a cycle or more later; until then
    // what the source sends does not reach the destination.
    jack_port_t* port = jack_port_by_name(probe.get(), source.c_str());
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    while (port != nullptr && !jack_port_connected_to(port, destination.c_str())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollPause);
    }
    return port != nullptr && AwaitActiveLinks();
}

bool JackServer::AwaitActiveLinks() const {
    if (kind_ != JackServerKind::PipeWire) {
        return true; // jackd carries a connection once it shows
    }
    auto probe = OpenProbe();
    if (!probe) {
        return false;
    }
    // A link is negotiated and given its buffers at both ends after it is
    // there; what its source sends before it is active is lost.
    const std::size_t links = Connections(probe.get());
    const auto deadline = std::chrono::steady_clock::now() + StartBound;
    while (!LinksActive(links)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollPause);
    }
    return true;
}

bool JackServer::LinksActive(std::size_t links) const {
    ChildProcess dump({PipeWireTool(DumpTool).string()});
    // It ends once it has printed every object.
    dump.WaitForOutput([](const std::string&) { return false; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(MetadataBound));
    const std::string output = dump.Output();
    std::size_t active = 0;
    for (auto at = output.find(ActiveLink); at != std::string::npos;
         at = output.find(ActiveLink, at + 1)) {
        ++active;
    }
    return active >= links;
}

std::string JackServer::FailureReport() const {
    constexpr std::size_t Shown = 4000; // the end of a long output says what happened last
    std::string output = Output();
    if (output.size() > Shown) {
        output = "..." + output.substr(output.size() - Shown);
    }
    std::string report = "the server said:\n" + output + '\n';
    if (kind_ == JackServerKind::PipeWire) {
        report += "its links:\n" + LinkStates();
    }
    return report;
}

std::string JackServer::LinkStates() const {
    ChildProcess dump({PipeWireTool(DumpTool).string()});
    dump.WaitForOutput([](const std::string&) { return false; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(MetadataBound));
    // A link's info holds its ports' ids, then its state and error.
    static const std::regex link(
        R"re("output-port-id": (\d+),[^}]*?"input-port-id": (\d+),[^}]*?"state": "([a-z]+)",\s*"error": ("[^"]*"|null))re");
    const std::string output = dump.Output();
    std::string states;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), link);
         it != std::sregex_iterator(); ++it) {
        const auto& found = *it;
        states += "link " + found[1].str() + " -> " + found[2].str() + ": " + found[3].str();
        if (found[4].str() != "null") {
            states += " (" + found[4].str() + ")";
        }
        states += '\n';
    }
    return states.empty() ? "no link\n" : states;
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
    if (JackServer::Kind() == JackServerKind::PipeWire) {
        held_ = true; // no client socket to share: see the header
        return;
    }
    std::string file = name;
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
    while (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(PollPause);
    }
    fd_ = std::move(lock);
    held_ = true;
}

ClientNameLock::~ClientNameLock() = default;

ScopedJackServerName::ScopedJackServerName(const std::string& name)
    : previous_(SwapVariable(ServerVariable, name)) {
    if (JackServer::Kind() == JackServerKind::PipeWire) {
        previousRemote_ = SwapVariable(RemoteVariable, name);
    }
}

ScopedJackServerName::~ScopedJackServerName() {
    if (previousRemote_) {
        RestoreVariable(RemoteVariable, *previousRemote_);
    }
    RestoreVariable(ServerVariable, previous_);
}

} // namespace velcadi::test
