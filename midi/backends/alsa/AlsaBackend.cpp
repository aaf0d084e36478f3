#include "midi/backends/alsa/AlsaBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/WirePacer.h"
#include "midi/backends/alsa/AlsaEvents.h"
#include "platform/CHandle.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// alsa-lib's header declares this one outside its extern "C" block, so C++
// would look for a mangled name: declare it again under its C name.
extern "C" snd_local_error_handler_t
    VelcadiSetLocalAlsaErrorHandler(snd_local_error_handler_t) __asm__("snd_lib_error_set_local");

namespace velcadi::midi {
namespace alsa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Cells of the client's kernel pools (28 bytes each; the kernel allows 2000).
// The defaults (500 out, 200 in) hold no large incoming event.
constexpr int PoolCells = 2000;
constexpr int FallbackPoolCells = 1000;
// alsa-lib's own buffer for incoming events: it must hold the largest event
// the kernel's input pool can deliver, or reading it fails.
constexpr std::size_t InputBufferBytes = 64 * 1024;

// A full destination is retried after a pause; a send that cannot get through
// for this long has failed.
constexpr auto RetryPause = 1ms;
constexpr auto GiveUpAfter = 2s;

constexpr unsigned WritableCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned ReadableCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned OurPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
constexpr const char* OutputPortName = "out";
constexpr const char* InputPortName = "in";
// The port that hears the sequencer's announcements: ours alone, never listed
// or connected to by others.
constexpr const char* AnnouncePortName = "announce";
constexpr unsigned AnnouncePortCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;

using SeqHandle = CHandle<snd_seq_t, snd_seq_close>;
using ClientInfo = CHandle<snd_seq_client_info_t, snd_seq_client_info_free>;
using PortInfo = CHandle<snd_seq_port_info_t, snd_seq_port_info_free>;

WirePacer::Time PacerNow() {
    return std::chrono::duration_cast<WirePacer::Time>(Clock::now().time_since_epoch());
}

Clock::time_point FromPacerTime(WirePacer::Time time) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(time));
}

MMRESULT ResultOf(int error) {
    switch (-error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return MIDIERR_NODEVICE;
    case EBUSY:
        return MMSYSERR_ALLOCATED;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_ERROR;
    }
}

// Swallows alsa-lib's messages on the calling thread while the sequencer is
// probed: a machine without one is normal, not an error to print.
void QuietAlsa(const char*, int, const char*, int, const char*, va_list) {}

class QuietAlsaScope {
public:
    QuietAlsaScope() : previous_(VelcadiSetLocalAlsaErrorHandler(&QuietAlsa)) {}
    QuietAlsaScope(const QuietAlsaScope&) = delete;
    QuietAlsaScope& operator=(const QuietAlsaScope&) = delete;
    ~QuietAlsaScope() { VelcadiSetLocalAlsaErrorHandler(previous_); }

private:
    snd_local_error_handler_t previous_;
};

struct PortEntry {
    int client = 0;
    int port = 0;
    PortLabel label;
};

// The sequencer client shared by the backend and its open devices. Every call
// on the handle except reading input is made under SeqMutex(); input is read
// only by the reader thread, which alsa-lib keeps apart (its own buffer).
// Once reading has failed the client stays dead: its inputs hear nothing more,
// and the backend makes a new client when the lists are made again.
class Client {
public:
    using ReadResult = std::function<int(int)>;

    static std::shared_ptr<Client> Open(const std::string& name, ReadResult readResult);

    Client(SeqHandle seq, int id, ReadResult readResult)
        : seq_(std::move(seq)), id_(id), readResult_(std::move(readResult)) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    snd_seq_t* Seq() const { return seq_.get(); }
    std::mutex& SeqMutex() { return seqMutex_; }

    // Any thread: false once the reader has failed.
    bool Alive() const { return !dead_.load(); }

    std::vector<PortEntry> Ports(unsigned caps);

    // Checks that client:port is still the port listed as `label` with `caps`.
    MMRESULT Verify(const PortEntry& entry, unsigned caps);

    // Creates a local port; returns its number or a negative error.
    int CreatePort(const char* name, unsigned caps);
    void DeletePort(int port);

    // Subscribes to the sequencer's announcements (clients and ports that
    // come, go or change) and starts the reader thread to hear them. False
    // when the sequencer refused; the client works on without them.
    bool Listen();
    // Any thread: how many announcements the reader has heard.
    std::uint64_t Changes() const { return changes_.load(); }
    // Any thread: how many times the port client:port, or its whole client,
    // has left the sequencer as far as the reader has heard. A peer whose
    // count grew since a device connected to it has gone, and took the
    // subscription with it.
    std::uint64_t Exits(int client, int port);

    // Hands what arrives at `port` to `sink` until RemoveSink returns. Called
    // on the caller's thread; starts the reader thread on first use. Fails
    // with MIDIERR_NODEVICE once the client is dead.
    MMRESULT AddSink(int port, InputSink& sink);
    void RemoveSink(int port);

private:
    // With sinksMutex_ held: starts the reader thread unless it runs.
    MMRESULT StartReaderLocked();
    void ReadLoop(); // runs on the reader thread
    // Reader thread: one announcement (see Listen).
    void Announced(const snd_seq_event_t& event);
    // Reader thread: what may have been on its way to any open input is lost.
    void DamageEverySink();
    // Reader thread: reading has failed for good.
    void Die();

    SeqHandle seq_;
    int id_;
    ReadResult readResult_;
    std::mutex seqMutex_;
    std::atomic<bool> dead_{false};

    std::atomic<std::uint64_t> changes_{0};
    std::mutex exitsMutex_;
    std::map<std::pair<int, int>, std::uint64_t> portExits_; // under exitsMutex_
    std::map<int, std::uint64_t> clientExits_;               // under exitsMutex_

    std::mutex sinksMutex_; // held while a sink receives: RemoveSink waits for it
    std::map<int, InputSink*> sinks_;
    UniqueFd wake_;
    std::thread reader_;
};

std::shared_ptr<Client> Client::Open(const std::string& name, ReadResult readResult) {
    QuietAlsaScope quiet;
    snd_seq_t* raw = nullptr;
    if (snd_seq_open(&raw, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        return nullptr;
    }
    SeqHandle seq(raw);
    if (snd_seq_set_client_name(seq.get(), name.c_str()) < 0) {
        return nullptr;
    }
    const int id = snd_seq_client_id(seq.get());
    if (id < 0) {
        return nullptr;
    }
    // A large event needs many cells; a kernel that refuses the larger pools
    // still works with chunks, so fall back rather than fail.
    for (const int cells : {PoolCells, FallbackPoolCells}) {
        if (snd_seq_set_client_pool_output(seq.get(), cells) >= 0 &&
            snd_seq_set_client_pool_output_room(seq.get(), cells / 2) >= 0 &&
            snd_seq_set_client_pool_input(seq.get(), cells) >= 0) {
            break;
        }
    }
    if (snd_seq_set_input_buffer_size(seq.get(), InputBufferBytes) < 0) {
        return nullptr; // large SysEx could never be read
    }
    return std::make_shared<Client>(std::move(seq), id, std::move(readResult));
}

Client::~Client() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        if (::write(wake_.Get(), &one, sizeof one) != sizeof one) {
            // An eventfd write only fails on overflow, which still wakes the reader.
        }
        reader_.join();
    }
}

std::vector<PortEntry> Client::Ports(unsigned caps) {
    std::vector<PortEntry> ports;
    snd_seq_client_info_t* rawClient = nullptr;
    snd_seq_port_info_t* rawPort = nullptr;
    if (snd_seq_client_info_malloc(&rawClient) < 0) {
        return ports;
    }
    ClientInfo client(rawClient);
    if (snd_seq_port_info_malloc(&rawPort) < 0) {
        return ports;
    }
    PortInfo port(rawPort);

    std::lock_guard lock(seqMutex_);
    snd_seq_client_info_set_client(client.get(), -1);
    while (snd_seq_query_next_client(Seq(), client.get()) >= 0) {
        const int clientId = snd_seq_client_info_get_client(client.get());
        if (clientId == SND_SEQ_CLIENT_SYSTEM || clientId == id_) {
            continue; // the timer and announce ports, and our own ports
        }
        snd_seq_port_info_set_client(port.get(), clientId);
        snd_seq_port_info_set_port(port.get(), -1);
        while (snd_seq_query_next_port(Seq(), port.get()) >= 0) {
            const unsigned portCaps = snd_seq_port_info_get_capability(port.get());
            if ((portCaps & caps) != caps || (portCaps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) {
                continue;
            }
            ports.push_back({clientId,
                             snd_seq_port_info_get_port(port.get()),
                             {snd_seq_client_info_get_name(client.get()),
                              snd_seq_port_info_get_name(port.get())}});
        }
    }
    return ports;
}

MMRESULT Client::Verify(const PortEntry& entry, unsigned caps) {
    snd_seq_port_info_t* raw = nullptr;
    if (snd_seq_port_info_malloc(&raw) < 0) {
        return MMSYSERR_NOMEM;
    }
    PortInfo info(raw);
    std::lock_guard lock(seqMutex_);
    if (snd_seq_get_any_port_info(Seq(), entry.client, entry.port, info.get()) < 0) {
        return MIDIERR_NODEVICE;
    }
    // A vanished port's number may have been given to another port since.
    if (entry.label.port != snd_seq_port_info_get_name(info.get()) ||
        (snd_seq_port_info_get_capability(info.get()) & caps) != caps) {
        return MIDIERR_NODEVICE;
    }
    return MMSYSERR_NOERROR;
}

int Client::CreatePort(const char* name, unsigned caps) {
    std::lock_guard lock(seqMutex_);
    return snd_seq_create_simple_port(Seq(), name, caps, OurPortType);
}

void Client::DeletePort(int port) {
    std::lock_guard lock(seqMutex_);
    // Deleting the port also removes its subscriptions. It fails only for a
    // port that is already gone, which leaves nothing to undo.
    [[maybe_unused]] const int deleted = snd_seq_delete_simple_port(Seq(), port);
}

MMRESULT Client::StartReaderLocked() {
    if (reader_.joinable()) {
        return MMSYSERR_NOERROR;
    }
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return MMSYSERR_NOMEM;
    }
    wake_ = UniqueFd(fd);
    reader_ = std::thread([this] { ReadLoop(); });
    return MMSYSERR_NOERROR;
}

MMRESULT Client::AddSink(int port, InputSink& sink) {
    std::lock_guard lock(sinksMutex_);
    if (!Alive()) {
        return MIDIERR_NODEVICE;
    }
    const MMRESULT started = StartReaderLocked();
    if (started != MMSYSERR_NOERROR) {
        return started;
    }
    sinks_[port] = &sink;
    return MMSYSERR_NOERROR;
}

bool Client::Listen() {
    const int port = CreatePort(AnnouncePortName, AnnouncePortCaps);
    if (port < 0) {
        return false;
    }
    int connected = 0;
    {
        std::lock_guard seqLock(seqMutex_);
        connected =
            snd_seq_connect_from(Seq(), port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    }
    if (connected < 0) {
        DeletePort(port);
        return false;
    }
    std::lock_guard lock(sinksMutex_);
    return StartReaderLocked() == MMSYSERR_NOERROR;
}

std::uint64_t Client::Exits(int client, int port) {
    std::lock_guard lock(exitsMutex_);
    const auto portExits = portExits_.find({client, port});
    const auto clientExits = clientExits_.find(client);
    return (portExits == portExits_.end() ? 0 : portExits->second) +
           (clientExits == clientExits_.end() ? 0 : clientExits->second);
}

void Client::Announced(const snd_seq_event_t& event) {
    if (event.type == SND_SEQ_EVENT_PORT_EXIT) {
        std::lock_guard lock(exitsMutex_);
        ++portExits_[{event.data.addr.client, event.data.addr.port}];
    } else if (event.type == SND_SEQ_EVENT_CLIENT_EXIT) {
        std::lock_guard lock(exitsMutex_);
        ++clientExits_[event.data.addr.client];
    }
    changes_.fetch_add(1);
}

void Client::RemoveSink(int port) {
    std::lock_guard lock(sinksMutex_);
    sinks_.erase(port);
}

void Client::DamageEverySink() {
    std::lock_guard lock(sinksMutex_);
    for (const auto& entry : sinks_) {
        entry.second->Damaged();
    }
}

void Client::Die() {
    {
        std::lock_guard lock(sinksMutex_);
        dead_.store(true); // under the lock: AddSink either sees it or its sink is damaged below
    }
    DamageEverySink();
}

void Client::ReadLoop() {
    const int count = snd_seq_poll_descriptors_count(Seq(), POLLIN);
    if (count <= 0) {
        Die();
        return;
    }
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    if (snd_seq_poll_descriptors(Seq(), fds.data(), static_cast<unsigned>(count), POLLIN) !=
        count) {
        Die();
        return;
    }
    pollfd& wake = fds.back();
    wake = {wake_.Get(), POLLIN, 0};

    std::vector<std::uint8_t> bytes;
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Die();
            return;
        }
        if ((wake.revents & POLLIN) != 0) {
            return; // the client is closing
        }
        for (;;) {
            snd_seq_event_t* event = nullptr;
            int result = snd_seq_event_input(Seq(), &event);
            if (readResult_) {
                result = readResult_(result);
            }
            if (result == -EAGAIN) {
                break;
            }
            if (result == -ENOSPC || result == -ENOMEM) {
                // Our input pool overflowed while we were late, or could not
                // hold an event: the kernel dropped events (and with -ENOSPC
                // everything still queued for us). The ports read on.
                DamageEverySink();
                continue;
            }
            if (result < 0) {
                Die();
                return;
            }
            if (event == nullptr) {
                continue;
            }
            if (event->source.client == SND_SEQ_CLIENT_SYSTEM &&
                event->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
                Announced(*event);
                continue;
            }
            bytes.clear();
            AppendEventBytes(*event, bytes);
            if (bytes.empty()) {
                continue;
            }
            std::lock_guard lock(sinksMutex_);
            const auto sink = sinks_.find(event->dest.port);
            if (sink != sinks_.end()) {
                sink->second->Receive(bytes);
            }
        }
    }
}

// One open output: a local port subscribed to the destination, and a sender
// thread that puts blocks out in paced chunks so SendLong returns at once.
// SendShort, SendLong and Reset may be called on any thread; SendDone comes on
// the sender thread, or on the thread of Reset or of the destructor.
class Output final : public OutputDevice {
public:
    Output(std::shared_ptr<Client> client, int localPort, int destClient, int destPort,
           std::uint64_t exits)
        : client_(std::move(client)), localPort_(localPort), destClient_(destClient),
          destPort_(destPort), exits_(exits), sender_([this] { SendLoop(); }) {}
    ~Output() override;

    MMRESULT SendShort(std::span<const std::uint8_t> message) override;
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override;
    void Reset() override;
    // The client's reader died (the sequencer is gone for this client), or
    // the destination port or its client left.
    bool Gone() override {
        return !client_->Alive() || client_->Exits(destClient_, destPort_) != exits_;
    }

private:
    struct Item {
        std::vector<std::uint8_t> shortMessage; // a queued short message; empty for a block
        std::span<const std::uint8_t> block;
        SendDone done;
    };

    void SendLoop(); // runs on the sender thread
    bool Put(std::unique_lock<std::mutex>& lock, const Item& item);
    // Sends one event at once, retrying a full destination for a while.
    // Called with mutex_ held; false when it failed or was cancelled.
    bool SendEvent(std::unique_lock<std::mutex>& lock, snd_seq_event_t event);
    int SendNow(snd_seq_event_t& event);
    bool Cancelled() const { return cancel_ || closing_; }

    std::shared_ptr<Client> client_;
    int localPort_;
    int destClient_;
    int destPort_;
    std::uint64_t exits_; // the destination's exits (Client::Exits) before it was connected

    std::mutex mutex_;
    std::condition_variable wake_; // new work, cancel or close
    std::condition_variable idle_; // the block in progress has been finished
    std::deque<Item> queue_;
    bool busy_ = false;
    bool cancel_ = false;
    bool closing_ = false;
    WirePacer pacer_;
    std::uint8_t runningStatus_ = 0;
    std::thread sender_; // last: starts once everything above is ready
};

Output::~Output() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    sender_.join();
    for (auto& item : dropped) {
        if (item.done) {
            item.done(false);
        }
    }
    client_->DeletePort(localPort_);
}

MMRESULT Output::SendShort(std::span<const std::uint8_t> message) {
    std::unique_lock lock(mutex_);
    if (closing_) {
        return MMSYSERR_INVALHANDLE;
    }
    if (busy_ || !queue_.empty()) {
        // Behind a block: a channel message on the wire would cut its SysEx.
        std::uint8_t status = runningStatus_;
        if (!MakeShortEvent(message, status)) {
            return MMSYSERR_INVALPARAM;
        }
        queue_.push_back({{message.begin(), message.end()}, {}, {}});
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }
    auto event = MakeShortEvent(message, runningStatus_);
    if (!event) {
        return MMSYSERR_INVALPARAM;
    }
    const int result = SendNow(*event);
    if (result < 0) {
        return ResultOf(result);
    }
    pacer_.Sent(message.size(), PacerNow());
    return MMSYSERR_NOERROR;
}

MMRESULT Output::SendLong(std::span<const std::uint8_t> bytes, SendDone done) {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return MMSYSERR_INVALHANDLE;
    }
    queue_.push_back({{}, bytes, std::move(done)});
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

void Output::Reset() {
    std::deque<Item> dropped;
    {
        std::unique_lock lock(mutex_);
        dropped.swap(queue_);
        if (busy_ && std::this_thread::get_id() != sender_.get_id()) {
            cancel_ = true;
            wake_.notify_all();
            idle_.wait(lock, [this] { return !busy_; });
        }
    }
    for (auto& item : dropped) {
        if (item.done) {
            item.done(false);
        }
    }
}

void Output::SendLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) {
            return;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        cancel_ = false;
        const bool sent = Put(lock, item);
        lock.unlock();
        if (item.done) {
            item.done(sent);
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

bool Output::Put(std::unique_lock<std::mutex>& lock, const Item& item) {
    if (!item.shortMessage.empty()) {
        auto event = MakeShortEvent(item.shortMessage, runningStatus_);
        return event && SendEvent(lock, *event);
    }
    for (const Chunk& chunk : PlanChunks(item.block.size(), SafeChunkBytes)) {
        // Wait until the wire has taken enough of what went before.
        for (;;) {
            const auto now = PacerNow();
            const auto when = pacer_.When(chunk.length, now);
            if (when <= now) {
                break;
            }
            if (wake_.wait_until(lock, FromPacerTime(when), [this] { return Cancelled(); })) {
                return false;
            }
        }
        if (Cancelled()) {
            return false;
        }
        if (!SendEvent(lock, MakeSysexEvent(item.block.subspan(chunk.offset, chunk.length)))) {
            return false;
        }
        pacer_.Sent(chunk.length, PacerNow());
    }
    return true;
}

bool Output::SendEvent(std::unique_lock<std::mutex>& lock, snd_seq_event_t event) {
    const auto giveUp = Clock::now() + GiveUpAfter;
    for (;;) {
        const int result = SendNow(event);
        if (result >= 0) {
            return true;
        }
        // A full destination (its input pool, or ours) drains: try again.
        if ((result != -EAGAIN && result != -ENOMEM) || Clock::now() >= giveUp) {
            return false;
        }
        if (wake_.wait_for(lock, RetryPause, [this] { return Cancelled(); })) {
            return false;
        }
    }
}

int Output::SendNow(snd_seq_event_t& event) {
    // Addressed to the destination itself rather than to our subscribers, so
    // that a port that has gone away is an error and not a silent loss.
    snd_seq_ev_set_source(&event, localPort_);
    snd_seq_ev_set_dest(&event, destClient_, destPort_);
    snd_seq_ev_set_direct(&event);
    std::lock_guard seqLock(client_->SeqMutex());
    return snd_seq_event_output_direct(client_->Seq(), &event);
}

// One open input: a local port subscribed to the source; the client's reader
// thread hands what arrives to the sink.
class Input final : public InputDevice {
public:
    Input(std::shared_ptr<Client> client, int localPort, int sourceClient, int sourcePort,
          std::uint64_t exits)
        : client_(std::move(client)), localPort_(localPort), sourceClient_(sourceClient),
          sourcePort_(sourcePort), exits_(exits) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() override {
        client_->RemoveSink(localPort_);
        client_->DeletePort(localPort_);
    }
    // As an output's: the reader died, or the source port or its client left.
    bool Gone() override {
        return !client_->Alive() || client_->Exits(sourceClient_, sourcePort_) != exits_;
    }

private:
    std::shared_ptr<Client> client_;
    int localPort_;
    int sourceClient_;
    int sourcePort_;
    std::uint64_t exits_; // the source's exits (Client::Exits) before it was connected
};

// Its functions may be called on any thread; mutex_ serialises them.
class AlsaBackend final : public Backend {
public:
    explicit AlsaBackend(AlsaBackendOptions options) : options_(std::move(options)) {}

    std::string Name() const override { return "alsa"; }

    bool Available() override {
        std::lock_guard lock(mutex_);
        return Connect();
    }

    std::vector<std::string> OutputNames() override { return List(WritableCaps, outputs_); }
    std::vector<std::string> InputNames() override { return List(ReadableCaps, inputs_); }

    std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) override;
    std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                           MMRESULT& result) override;

    // The announcements heard by every client this backend has made, and
    // each client's death.
    std::uint64_t Changes() override {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return retiredChanges_;
        }
        return retiredChanges_ + client_->Changes() + (client_->Alive() ? 0 : 1);
    }

private:
    // With mutex_ held. A client whose reader failed is let go (its open
    // devices keep it until they close) and a new one is made.
    bool Connect() {
        if (client_ && !client_->Alive()) {
            retiredChanges_ += client_->Changes() + 1;
            client_.reset();
        }
        if (!client_) {
            client_ = Client::Open(options_.clientName, options_.readResult);
            // Without announcements the lists are still made again when the
            // user opens them, and a peer that left is still seen once a
            // block to it is refused: the client is of use all the same.
            if (client_ && !client_->Listen()) {
                std::cerr << "Velcadi: the ALSA sequencer sends no announcements: "
                             "ports that come and go are seen only when the lists are made\n";
            }
        }
        return client_ != nullptr;
    }

    std::vector<std::string> List(unsigned caps, std::vector<PortEntry>& entries) {
        std::lock_guard lock(mutex_);
        entries.clear();
        if (!Connect()) {
            return {};
        }
        entries = client_->Ports(caps);
        std::vector<PortLabel> labels;
        labels.reserve(entries.size());
        for (const auto& entry : entries) {
            labels.push_back(entry.label);
        }
        return FitPortNames(labels);
    }

    // Finds the listed port at `index` and checks it is still there.
    const PortEntry* Find(const std::vector<PortEntry>& entries, std::size_t index, unsigned caps,
                          MMRESULT& result) {
        if (index >= entries.size()) {
            result = MMSYSERR_BADDEVICEID;
            return nullptr;
        }
        // A dead client opens nothing until the lists are made again.
        if (!client_ || !client_->Alive()) {
            result = MIDIERR_NODEVICE;
            return nullptr;
        }
        result = client_->Verify(entries[index], caps);
        return result == MMSYSERR_NOERROR ? &entries[index] : nullptr;
    }

    AlsaBackendOptions options_;
    std::mutex mutex_;
    std::shared_ptr<Client> client_;
    std::uint64_t retiredChanges_ = 0; // of the clients let go
    std::vector<PortEntry> outputs_;
    std::vector<PortEntry> inputs_;
};

std::unique_ptr<OutputDevice> AlsaBackend::OpenOutput(std::size_t index, MMRESULT& result) {
    std::lock_guard lock(mutex_);
    const PortEntry* entry = Find(outputs_, index, WritableCaps, result);
    if (entry == nullptr) {
        return nullptr;
    }
    const int port = client_->CreatePort(OutputPortName, ReadableCaps);
    if (port < 0) {
        result = ResultOf(port);
        return nullptr;
    }
    // Before the subscription: a leaving announced after it is this port's.
    const std::uint64_t exits = client_->Exits(entry->client, entry->port);
    int connected = 0;
    {
        std::lock_guard seqLock(client_->SeqMutex());
        connected = snd_seq_connect_to(client_->Seq(), port, entry->client, entry->port);
    }
    if (connected < 0) {
        client_->DeletePort(port);
        result = ResultOf(connected);
        return nullptr;
    }
    result = MMSYSERR_NOERROR;
    return std::make_unique<Output>(client_, port, entry->client, entry->port, exits);
}

std::unique_ptr<InputDevice> AlsaBackend::OpenInput(std::size_t index, InputSink& sink,
                                                    MMRESULT& result) {
    std::lock_guard lock(mutex_);
    const PortEntry* entry = Find(inputs_, index, ReadableCaps, result);
    if (entry == nullptr) {
        return nullptr;
    }
    const int port = client_->CreatePort(InputPortName, WritableCaps);
    if (port < 0) {
        result = ResultOf(port);
        return nullptr;
    }
    const std::uint64_t exits = client_->Exits(entry->client, entry->port);
    // The sink is in place before the subscription, so nothing that arrives is lost.
    result = client_->AddSink(port, sink);
    if (result != MMSYSERR_NOERROR) {
        client_->DeletePort(port);
        return nullptr;
    }
    int connected = 0;
    {
        std::lock_guard seqLock(client_->SeqMutex());
        connected = snd_seq_connect_from(client_->Seq(), port, entry->client, entry->port);
    }
    if (connected < 0) {
        client_->RemoveSink(port);
        client_->DeletePort(port);
        result = ResultOf(connected);
        return nullptr;
    }
    return std::make_unique<Input>(client_, port, entry->client, entry->port, exits);
}

} // namespace
} // namespace alsa

std::unique_ptr<Backend> MakeAlsaBackend(AlsaBackendOptions options) {
    return std::make_unique<alsa::AlsaBackend>(std::move(options));
}

std::unique_ptr<Backend> MakeAlsaBackend(std::string clientName) {
    AlsaBackendOptions options;
    options.clientName = std::move(clientName);
    return MakeAlsaBackend(std::move(options));
}

} // namespace velcadi::midi
