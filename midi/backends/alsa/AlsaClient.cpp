#include "midi/backends/alsa/AlsaClient.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

// alsa-lib's header declares this one outside its extern "C" block, so C++
// would look for a mangled name: declare it again under its C name.
extern "C" snd_local_error_handler_t
    VelcadiSetLocalAlsaErrorHandler(snd_local_error_handler_t) __asm__("snd_lib_error_set_local");

namespace velcadi::midi::alsa {
namespace {

// Cells of the client's kernel pools (28 bytes each; the kernel allows 2000).
// The defaults (500 out, 200 in) hold no large incoming event.
constexpr int PoolCells = 2000;
constexpr int FallbackPoolCells = 1000;
// alsa-lib's own buffer for incoming events: it must hold the largest event
// the kernel's input pool can deliver, or reading it fails.
constexpr std::size_t InputBufferBytes = 64 * 1024;

constexpr unsigned OurPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// The port that hears the sequencer's announcements: ours alone, never listed
// or connected to by others.
constexpr const char* AnnouncePortName = "announce";
constexpr unsigned AnnouncePortCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;

using ClientInfo = CHandle<snd_seq_client_info_t, snd_seq_client_info_free>;
using PortInfo = CHandle<snd_seq_port_info_t, snd_seq_port_info_free>;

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
} // namespace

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
    auto decoder = EventDecoder::Make();
    if (!decoder) {
        return nullptr;
    }
    return std::make_shared<Client>(std::move(seq), id, std::move(*decoder), std::move(readResult));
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
            decoder_.Append(*event, bytes);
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
} // namespace velcadi::midi::alsa
