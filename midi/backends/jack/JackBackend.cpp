#include "midi/backends/jack/JackBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/jack/JackBridgeOutput.h"
#include "midi/backends/jack/JackBridgePorts.h"
#include "midi/backends/jack/JackConnection.h"
#include "midi/backends/jack/JackHandles.h"
#include "midi/backends/jack/JackInput.h"
#include "midi/backends/jack/JackOpen.h"
#include "midi/backends/jack/JackOutput.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "midi/backends/jack/JackSupport.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velcadi::midi {
namespace jack {
namespace {

// Opening waits this long at most for a new connection to carry data.
constexpr auto ConnectBound = 2s;
// Cycles a PipeWire link is waited for once it shows: measured on 0.3.65 and
// 1.4.2 at 256 and 1024 frames, a message handed over at once after the link
// showed arrived in the next cycle or the one after.
constexpr std::uint64_t PipeWireLinkSettleCycles = 3;
// The input ports' client is named after the output ports' client with this.
constexpr const char* InputClientSuffix = " in";
// While no server is reached, one that has started since is looked for at
// most this often.
constexpr auto ServerLookPause = 1s;

struct PortEntry {
    std::string fullName;
    PortLabel label;
};

PortLabel LabelOf(const std::string& fullName) {
    const auto colon = fullName.find(':');
    if (colon == std::string::npos) {
        return {{}, fullName};
    }
    return {fullName.substr(0, colon), fullName.substr(colon + 1)};
}

// Its functions may be called on any thread; mutex_ serialises them.
class JackBackend final : public Backend {
public:
    explicit JackBackend(JackBackendOptions options) : options_(std::move(options)) {
        jack_set_error_function(&PrintJackError);
        jack_set_info_function(&DropJackInfo);
    }

    std::string Name() const override { return "jack"; }

    bool Available() override {
        std::lock_guard lock(mutex_);
        return Connect();
    }

    std::string ServerDescription() override {
        std::lock_guard lock(mutex_);
        if (!connection_ || !connection_->Alive()) {
            return {};
        }
        const JackServerIdentity& server = LoadedJackServer();
        std::string line = "JACK server: " + server.Describe();
        if (!server.CarriesSysExInPieces()) {
            line += " (takes a SysEx only as one event: no paced send to its ports)";
        }
        return line;
    }

    std::string TakeOpenFailure() override {
        std::lock_guard lock(mutex_);
        return std::exchange(openFailure_, {});
    }

    std::vector<std::string> OutputNames() override { return List(JackPortIsInput, outputs_); }
    std::vector<std::string> InputNames() override { return List(JackPortIsOutput, inputs_); }
    // The server's own name of the port, "client:port"; a port of the
    // sequencer bridge by its device's part of it, as it is listed, uncut.
    std::string FullName(bool output, std::size_t index) override {
        std::lock_guard lock(mutex_);
        const std::vector<PortEntry>& entries = output ? outputs_ : inputs_;
        if (index >= entries.size()) {
            return {};
        }
        const PortEntry& entry = entries[index];
        return IsBridgePort(entry.fullName) ? WholePortName(entry.label) : entry.fullName;
    }

    std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) override;
    std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                           MMRESULT& result) override;

    // The server's port registrations and its end, as the outputs' client
    // hears them. While no server is reached, one is looked for now and then:
    // finding one is a change too.
    std::uint64_t Changes() override {
        std::lock_guard lock(mutex_);
        if ((!connection_ || !connection_->Alive()) && Connect()) {
            changes_->fetch_add(1);
        }
        return changes_->load();
    }

private:
    // With mutex_ held. A connection whose server has gone is let go (its open
    // devices keep it until they close) and a running server is looked for,
    // at most once a ServerLookPause: libjack takes milliseconds to find no
    // server, and a program that lists, counts and opens ports asks often.
    bool Connect() {
        if (connection_ && connection_->Alive()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < nextLook_) {
            return false;
        }
        nextLook_ = now + ServerLookPause;
        return Reconnect(connection_, options_.clientName);
    }
    bool Reconnect(std::shared_ptr<Connection>& connection, const std::string& name) {
        if (connection && !connection->Alive()) {
            connection.reset();
        }
        if (!connection) {
            // While an open given up on still waits, the server answers no
            // other: trying again would only wait the bound once more.
            if (openLeftBehind_ && openLeftBehind_->load()) {
                return false;
            }
            openLeftBehind_.reset();
            // Only the outputs' client, which lists the ports, counts changes.
            connection = Connection::Open(name, options_.paceEveryPort,
                                          &connection == &connection_ ? changes_ : nullptr,
                                          options_.closeBound, options_.openBound, openLeftBehind_);
        }
        return connection != nullptr;
    }

    std::vector<std::string> List(unsigned long flags, std::vector<PortEntry>& entries);
    // With mutex_ held: the port listed at `index`, still there and of the right kind.
    jack_port_t* Find(const std::vector<PortEntry>& entries, std::size_t index, MMRESULT& result);
    // With mutex_ held: our own port of `connection`, and its connection to the peer's.
    static jack_port_t* Register(Connection& connection, const std::string& name,
                                 unsigned long flags);
    MMRESULT ConnectPorts(Connection& connection, jack_port_t* own, const std::string& peer,
                          bool ownIsSource);

    JackBackendOptions options_;
    std::mutex mutex_;
    std::string openFailure_; // under mutex_: what the server did to the latest failed open
    // The outputs' client, which also lists the ports, and the inputs' client,
    // made when an input first opens. Were a device's two ports served by one
    // client, they would close a loop in the server's graph: the server then
    // feeds one direction a cycle late, from the buffer of the cycle before,
    // and when the writer misses a cycle the reader takes that stale buffer twice.
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Connection> inputConnection_;
    std::vector<PortEntry> outputs_;
    std::vector<PortEntry> inputs_;
    unsigned portCounter_ = 0;
    Connection::ChangeCount changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::chrono::steady_clock::time_point nextLook_{}; // under mutex_
    OpenLeftBehind openLeftBehind_;                    // under mutex_
};

std::vector<std::string> JackBackend::List(unsigned long flags, std::vector<PortEntry>& entries) {
    std::lock_guard lock(mutex_);
    entries.clear();
    if (!Connect()) {
        return {};
    }
    PortNameList names(
        jack_get_ports(connection_->Client(), nullptr, JACK_DEFAULT_MIDI_TYPE, flags));
    // Our own ports by the names the server gave our clients.
    std::vector<std::string> own{connection_->OwnName() + ':'};
    if (inputConnection_ && inputConnection_->Alive()) {
        own.push_back(inputConnection_->OwnName() + ':');
    }
    std::vector<PortLabel> labels;
    for (const char** name = names.get(); name != nullptr && *name != nullptr; ++name) {
        const std::string fullName = *name;
        if (std::any_of(own.begin(), own.end(), [&](const std::string& prefix) {
                return fullName.rfind(prefix, 0) == 0;
            })) {
            continue;
        }
        const bool bridge = IsBridgePort(fullName);
        if (bridge && !options_.listBridgePorts) {
            continue;
        }
        entries.push_back({fullName, bridge ? BridgePortLabel(fullName) : LabelOf(fullName)});
        labels.push_back(entries.back().label);
    }
    return FitPortNames(labels);
}

jack_port_t* JackBackend::Find(const std::vector<PortEntry>& entries, std::size_t index,
                               MMRESULT& result) {
    if (index >= entries.size()) {
        result = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    if (!connection_ || !connection_->Alive()) {
        openFailure_ = "the JACK server has stopped";
        result = MIDIERR_NODEVICE;
        return nullptr;
    }
    jack_port_t* port = jack_port_by_name(connection_->Client(), entries[index].fullName.c_str());
    if (port == nullptr || std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0) {
        openFailure_ = "the JACK server no longer has the port " + entries[index].fullName;
        result = MIDIERR_NODEVICE;
        return nullptr;
    }
    return port;
}

jack_port_t* JackBackend::Register(Connection& connection, const std::string& name,
                                   unsigned long flags) {
    return jack_port_register(connection.Client(), name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
}

MMRESULT JackBackend::ConnectPorts(Connection& connection, jack_port_t* own,
                                   const std::string& peer, bool ownIsSource) {
    const std::string ownName = jack_port_name(own);
    const int connected =
        jack_connect(connection.Client(), ownIsSource ? ownName.c_str() : peer.c_str(),
                     ownIsSource ? peer.c_str() : ownName.c_str());
    // Anything else than "connected" or "already connected" means the peer
    // went away between listing and opening.
    if (connected != 0 && connected != EEXIST) {
        openFailure_ = "the JACK server refused to connect to " + peer +
                       " (jack_connect: " + std::to_string(connected) + ")";
        return MIDIERR_NODEVICE;
    }
    // The server switches to the new graph a cycle or more later: what is sent
    // before then never reaches the peer, so the port is not handed out yet.
    const auto bound = std::chrono::steady_clock::now() + ConnectBound;
    while (!jack_port_connected_to(own, peer.c_str())) {
        if (!connection.Alive()) {
            openFailure_ = "the JACK server stopped while connecting";
            return MIDIERR_NODEVICE;
        }
        if (std::chrono::steady_clock::now() >= bound) {
            openFailure_ = "the JACK server had not made the connection after 2 s";
            return MIDIERR_NOTREADY; // a port that carries nothing is no port
        }
        std::this_thread::sleep_for(PollPause);
    }
    // PipeWire reports a link as soon as it has made it; it carries a cycle
    // or two later, and what goes out before is lost. The cycles waited for
    // also serve the port, which then knows the longest event its server
    // takes: only PipeWire's ports refuse what does not fit one.
    if (LoadedJackServer().pipewire &&
        !connection.AwaitCycles(PipeWireLinkSettleCycles, ConnectBound)) {
        openFailure_ = connection.Alive() ? "the JACK server ran no cycle for 2 s"
                                          : "the JACK server stopped while connecting";
        return connection.Alive() ? MIDIERR_NOTREADY : MIDIERR_NODEVICE;
    }
    return MMSYSERR_NOERROR;
}

std::unique_ptr<OutputDevice> JackBackend::OpenOutput(std::size_t index, MMRESULT& result) {
    std::lock_guard lock(mutex_);
    jack_port_t* target = Find(outputs_, index, result);
    if (target == nullptr) {
        return nullptr;
    }
    auto slot = std::make_unique<OutputSlot>();
    if (!slot->ring) {
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    slot->paced =
        connection_->PaceEveryPort() || (jack_port_flags(target) & JackPortIsPhysical) != 0;
    // The sequencer's bridge drops a SysEx written in several events on every
    // version, and on some hands on only short ones.
    const bool bridge = IsBridgePort(outputs_[index].fullName);
    slot->wholeOnly = !LoadedJackServer().CarriesSysExInPieces() || bridge;
    slot->ump = LoadedJackServer().ConvertsToUmp();
    slot->port = Register(*connection_, "out_" + std::to_string(++portCounter_), JackPortIsOutput);
    slot->peer = target;
    if (slot->port == nullptr) {
        openFailure_ = "the JACK server would not make a new port";
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    auto output = std::make_unique<Output>(connection_, std::move(slot));
    if (!output->Start()) {
        result = MMSYSERR_NOMEM; // every slot is taken
        return nullptr;
    }
    result = ConnectPorts(*connection_, output->Port(), outputs_[index].fullName, true);
    if (result != MMSYSERR_NOERROR) {
        return nullptr;
    }
    const std::size_t bridgeLargest = bridge ? BridgeLargestWhole(LoadedJackServer()) : 0;
    if (bridgeLargest != 0) {
        return std::make_unique<BridgeOutput>(std::move(output), bridgeLargest);
    }
    return output;
}

std::unique_ptr<InputDevice> JackBackend::OpenInput(std::size_t index, InputSink& sink,
                                                    MMRESULT& result) {
    std::lock_guard lock(mutex_);
    if (Find(inputs_, index, result) == nullptr) {
        return nullptr;
    }
    if (!Reconnect(inputConnection_, options_.clientName + InputClientSuffix)) {
        openFailure_ = "the JACK server would not open a client for the input";
        result = MIDIERR_NODEVICE;
        return nullptr;
    }
    auto slot = std::make_unique<InputSlot>();
    if (!slot->ring) {
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    slot->wholeOnly = !LoadedJackServer().CarriesSysExInPieces();
    // As the inputs' client, which hears the disconnections, knows the peer's port.
    slot->peer = jack_port_by_name(inputConnection_->Client(), inputs_[index].fullName.c_str());
    if (slot->peer == nullptr) {
        result = MIDIERR_NODEVICE;
        return nullptr;
    }
    slot->port =
        Register(*inputConnection_, "in_" + std::to_string(++portCounter_), JackPortIsInput);
    if (slot->port == nullptr) {
        openFailure_ = "the JACK server would not make a new port";
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    // Served before it is connected, so nothing that arrives is lost.
    auto input = std::make_unique<Input>(inputConnection_, std::move(slot), sink);
    if (!input->Start()) {
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    result = ConnectPorts(*inputConnection_, input->Port(), inputs_[index].fullName, false);
    return result == MMSYSERR_NOERROR ? std::move(input) : nullptr;
}

} // namespace
} // namespace jack

std::unique_ptr<Backend> MakeJackBackend(JackBackendOptions options) {
    return std::make_unique<jack::JackBackend>(std::move(options));
}

std::unique_ptr<Backend> MakeJackBackend(std::string clientName) {
    JackBackendOptions options;
    options.clientName = std::move(clientName);
    return MakeJackBackend(std::move(options));
}

} // namespace velcadi::midi
