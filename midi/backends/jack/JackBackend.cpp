#include "midi/backends/jack/JackBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/WirePacer.h"
#include "midi/backends/jack/JackHandles.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace velcadi::midi {
namespace jack {
namespace {

using namespace std::chrono_literals;

// Bytes waiting for the process callback, per open output. A block larger
// than this is fed in as the callback drains it.
constexpr std::size_t OutputRingBytes = 64 * 1024;
// Bytes that arrived and wait for the backend's thread, per open input: room
// for several periods of a port's full MIDI buffer (32768 bytes).
constexpr std::size_t InputRingBytes = 256 * 1024;
// Blocks whose last byte went out and whose SendDone is still to be called.
constexpr std::size_t DoneRingIds = 1024;
// The largest event written to a port: a long block goes out as a run of
// SysEx pieces of this size, which receivers with small buffers still take.
constexpr std::size_t MaxEventBytes = 1024;
// Open ports per direction.
constexpr std::size_t MaxSlots = 32;
constexpr std::size_t ShortMessageMaxBytes = 3;

// The backend's thread looks for work at least this often, even unwoken.
constexpr auto ServicePeriod = 100ms;
// A closing port waits this long at most for the process callback to let go.
constexpr auto DetachBound = 2s;
// Opening waits this long at most for a new connection to carry data.
constexpr auto ConnectBound = 2s;
// The input ports' client is named after the output ports' client with this.
constexpr const char* InputClientSuffix = " in";
constexpr auto PollPause = 1ms;

constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t SystemStatus = 0xF0;

// ---- libjack's messages --------------------------------------------------

// Nesting depth of probes, during which libjack's messages are dropped: a
// machine where no server runs is normal, not an error to print.
std::atomic<int> quietDepth{0};

void PrintJackError(const char* message) {
    if (quietDepth.load() == 0) {
        std::fprintf(stderr, "Velcadi: JACK: %s\n", message);
    }
}

void DropJackInfo(const char*) {}

class QuietJack {
public:
    QuietJack() { ++quietDepth; }
    QuietJack(const QuietJack&) = delete;
    QuietJack& operator=(const QuietJack&) = delete;
    ~QuietJack() { --quietDepth; }
};

// A POSIX semaphore: the one wake-up a real-time thread may give.
class Semaphore {
public:
    Semaphore() {
        if (sem_init(&sem_, 0, 0) != 0) {
            valid_ = false; // waiters then fall back to polling on their period
        }
    }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore() {
        if (valid_) {
            sem_destroy(&sem_);
        }
    }

    // Safe on the real-time thread.
    void Post() {
        if (valid_) {
            sem_post(&sem_);
        }
    }

    void WaitFor(std::chrono::milliseconds bound) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto ns = deadline.tv_nsec + std::chrono::nanoseconds(bound).count();
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000);
        if (!valid_) {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            return;
        }
        while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }

private:
    sem_t sem_{};
    bool valid_ = true;
};

Ring MakeRing(std::size_t bytes) {
    return Ring(jack_ringbuffer_create(bytes));
}

// ---- records in an output ring ------------------------------------------

// Written by a sender in front of a message's bytes.
struct RecordHeader {
    std::uint32_t length = 0;
    std::uint32_t whole = 0; // 1: a short message, never split across events
    std::uint64_t id = 0;    // the block's number for its SendDone; 0: none
};

// ---- what the process callback touches ----------------------------------

// The real-time side of an open output. The ring is written under the
// device's mutex and read by the process callback, which alone touches the
// fields below `pacer`.
struct OutputSlot {
    jack_port_t* port = nullptr;
    bool paced = false;
    Ring ring = MakeRing(OutputRingBytes);
    Ring done = MakeRing(DoneRingIds * sizeof(std::uint64_t));
    // Reset asks the callback to drop what is in the ring; the callback answers.
    std::atomic<std::uint32_t> flushRequest{0};
    std::atomic<std::uint32_t> flushDone{0};

    WirePacer pacer;
    bool inRecord = false;
    RecordHeader record;
    std::size_t remaining = 0;

    // Called on the real-time thread; true when something moved.
    bool Process(jack_nframes_t frames, WirePacer::Time now);
};

// Bytes written into a ring's free space that its reader does not see until
// Publish, all at once. Used on the real-time thread only.
class StagedWrite {
public:
    void Begin(jack_ringbuffer_t* ring) {
        ring_ = ring;
        jack_ringbuffer_get_write_vector(ring, vector_.data());
        staged_ = 0;
    }
    std::size_t Room() const { return vector_[0].len + vector_[1].len - staged_; }
    // Only with Room() at least `length`.
    void Put(const void* bytes, std::size_t length) {
        const auto* from = static_cast<const char*>(bytes);
        while (length > 0) {
            const bool first = staged_ < vector_[0].len;
            const std::size_t offset = first ? staged_ : staged_ - vector_[0].len;
            const jack_ringbuffer_data_t& part = vector_[first ? 0 : 1];
            const std::size_t n = std::min(length, part.len - offset);
            std::memcpy(part.buf + offset, from, n);
            from += n;
            length -= n;
            staged_ += n;
        }
    }
    void Publish() {
        if (ring_ != nullptr && staged_ > 0) {
            // The staged bytes are in place before the reader can see the new end.
            std::atomic_thread_fence(std::memory_order_release);
            jack_ringbuffer_write_advance(ring_, staged_);
        }
        ring_ = nullptr;
        staged_ = 0;
    }

private:
    jack_ringbuffer_t* ring_ = nullptr;
    std::array<jack_ringbuffer_data_t, 2> vector_{};
    std::size_t staged_ = 0;
};

// The real-time side of an open input: events' bytes, each behind its
// length, for the backend's thread. Damage of a cycle is counted before the
// cycle's bytes are published, so the backend's thread, which reads the count
// after it has looked how much there is to read, always hears of it before it
// hands those bytes on.
struct InputSlot {
    jack_port_t* port = nullptr;
    Ring ring = MakeRing(InputRingBytes);
    // Times bytes on their way here may have been lost or doubled.
    std::atomic<std::uint32_t> damage{0};

    // Called on the real-time thread: stages what arrived this cycle; true
    // when something did. `damaged`: the cycle itself was irregular.
    bool Stage(jack_nframes_t frames, bool damaged);
    // Called on the real-time thread after Stage, once the cycle is over:
    // `late` when it ended after the next one had begun.
    void Publish(bool late);

    StagedWrite staged; // the real-time thread's
};

bool OutputSlot::Process(jack_nframes_t frames, WirePacer::Time now) {
    void* buffer = jack_port_get_buffer(port, frames);
    if (buffer == nullptr) {
        return false;
    }
    jack_midi_clear_buffer(buffer);
    jack_ringbuffer_t* bytes = ring.get();

    const std::uint32_t request = flushRequest.load(std::memory_order_acquire);
    if (request != flushDone.load(std::memory_order_relaxed)) {
        jack_ringbuffer_read_advance(bytes, jack_ringbuffer_read_space(bytes));
        inRecord = false;
        remaining = 0;
        flushDone.store(request, std::memory_order_release);
    }

    std::size_t allowance = paced ? pacer.Allowance(now) : std::numeric_limits<std::size_t>::max();
    bool moved = false;
    for (;;) {
        if (!inRecord) {
            if (jack_ringbuffer_read_space(bytes) < sizeof(RecordHeader)) {
                break;
            }
            jack_ringbuffer_read(bytes, reinterpret_cast<char*>(&record), sizeof record);
            inRecord = true;
            remaining = record.length;
        }
        if (remaining > 0) {
            const std::size_t n =
                std::min({remaining, jack_ringbuffer_read_space(bytes), MaxEventBytes,
                          jack_midi_max_event_size(buffer), allowance});
            if (n == 0 || (record.whole != 0 && n < remaining)) {
                break; // the rest waits for the next period
            }
            if (n == remaining && record.id != 0 &&
                jack_ringbuffer_write_space(done.get()) < sizeof record.id) {
                break;
            }
            jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, n);
            if (event == nullptr) {
                break;
            }
            jack_ringbuffer_read(bytes, reinterpret_cast<char*>(event), n);
            remaining -= n;
            moved = true;
            if (paced) {
                pacer.Sent(n, now);
                allowance -= n;
            }
            if (remaining > 0) {
                continue;
            }
        }
        if (record.id != 0) {
            if (jack_ringbuffer_write_space(done.get()) < sizeof record.id) {
                break;
            }
            jack_ringbuffer_write(done.get(), reinterpret_cast<const char*>(&record.id),
                                  sizeof record.id);
            moved = true;
        }
        inRecord = false;
    }
    return moved;
}

bool InputSlot::Stage(jack_nframes_t frames, bool damaged) {
    staged.Begin(ring.get());
    void* buffer = jack_port_get_buffer(port, frames);
    if (buffer == nullptr) {
        if (damaged) {
            damage.fetch_add(1, std::memory_order_release);
        }
        return false;
    }
    // Events the writer could not fit in its port buffer are gone.
    damaged = damaged || jack_midi_get_lost_event_count(buffer) > 0;
    bool arrived = false;
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) {
            damaged = true;
            continue;
        }
        const auto length = static_cast<std::uint32_t>(event.size);
        if (staged.Room() < sizeof length + length) {
            damaged = true; // the backend's thread is far behind
            continue;
        }
        staged.Put(&length, sizeof length);
        staged.Put(event.buffer, length);
        arrived = true;
    }
    if (damaged) {
        damage.fetch_add(1, std::memory_order_release);
    }
    return arrived;
}

void InputSlot::Publish(bool late) {
    if (late) {
        damage.fetch_add(1, std::memory_order_release);
    }
    staged.Publish();
}

// A table of slots that the process callback reads without a lock. A slot is
// freed only after the callback has finished any cycle that may have seen it.
template <typename Slot> class SlotTable {
public:
    bool Add(Slot* slot) {
        for (auto& entry : entries_) {
            Slot* expected = nullptr;
            if (entry.compare_exchange_strong(expected, slot)) {
                return true;
            }
        }
        return false;
    }
    void Remove(Slot* slot) {
        for (auto& entry : entries_) {
            Slot* expected = slot;
            entry.compare_exchange_strong(expected, nullptr);
        }
    }
    template <typename F> void ForEach(F&& f) {
        for (auto& entry : entries_) {
            if (Slot* slot = entry.load(std::memory_order_acquire)) {
                f(*slot);
            }
        }
    }

private:
    std::array<std::atomic<Slot*>, MaxSlots> entries_{};
};

class Output;
class Input;

// The connection to one server: the JACK client, its process callback and
// the backend's ordinary thread. Shared by the backend and its open devices;
// once the server has gone it stays dead, and the backend makes a new one
// when a server runs again.
class Connection {
public:
    static std::shared_ptr<Connection> Open(const std::string& name, bool paceEveryPort);

    explicit Connection(bool paceEveryPort) : paceEveryPort_(paceEveryPort) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    jack_client_t* Client() const { return client_.get(); }
    bool Alive() const { return !dead_.load(); }
    bool PaceEveryPort() const { return paceEveryPort_; }
    const std::string& OwnName() const { return ownName_; }

    // The process callback starts or stops serving a slot. Removing waits
    // until no cycle still uses it.
    bool AddSlot(OutputSlot* slot) { return outputs_.Add(slot); }
    bool AddSlot(InputSlot* slot) { return inputs_.Add(slot); }
    void RemoveSlot(OutputSlot* slot);
    void RemoveSlot(InputSlot* slot);

    // The backend's thread serves a device between these calls.
    void Attach(Output* output);
    void Attach(Input* input);
    void Detach(Output* output);
    void Detach(Input* input);

    void Wake() { wake_.Post(); }

    // Any thread: xruns the server has reported, anywhere in its graph, since
    // the connection was made. Each may have lost or doubled any port's data.
    std::uint32_t XRuns() const { return xruns_.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t frames, void* self);
    static void Shutdown(void* self);
    // Called on a thread of libjack's, never the real-time one.
    static int XRun(void* self);
    // Called on a thread of libjack's for every connection made or broken on
    // the server: an output whose connection to its peer broke has lost its port.
    static void PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
    void AwaitCycle();
    void ServiceLoop(); // runs on the backend's thread

    bool paceEveryPort_;
    std::string ownName_;
    jack_nframes_t rate_ = 0;

    SlotTable<OutputSlot> outputs_;
    SlotTable<InputSlot> inputs_;
    std::atomic<bool> inProcess_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<bool> dead_{false};
    std::atomic<std::uint32_t> xruns_{0};
    std::uint64_t frames_ = 0; // process callback only
    // The process callback's: the frame time and length of the cycle it last
    // ran in. Each call should come one cycle after the one before.
    bool ranBefore_ = false;
    jack_nframes_t lastCycle_ = 0;
    jack_nframes_t lastFrames_ = 0;

    Semaphore wake_;
    std::atomic<bool> stopping_{false};
    std::mutex devicesMutex_; // held while the backend's thread serves devices
    std::vector<Output*> outputDevices_;
    std::vector<Input*> inputDevices_;
    std::thread service_;

    ClientHandle client_; // last: closed first, so no callback outlives the rest
};

// ---- open devices --------------------------------------------------------

// SendShort, SendLong and Reset may be called on any thread; SendDone comes on
// the backend's thread, or on the thread of Reset or of the destructor.
class Output final : public OutputDevice {
public:
    Output(std::shared_ptr<Connection> connection, std::unique_ptr<OutputSlot> slot)
        : connection_(std::move(connection)), slot_(std::move(slot)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() override;

    // Puts the port in the process callback's hands; false when every slot is taken.
    bool Start();
    jack_port_t* Port() const { return slot_->port; }

    MMRESULT SendShort(std::span<const std::uint8_t> message) override;
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override;
    void Reset() override;

    using Calls = std::vector<std::pair<SendDone, bool>>;
    // Called on the backend's thread: feeds the ring, gathers finished blocks.
    void Service(Calls& calls);
    // Called on the backend's thread once the server has gone or the port is lost.
    void Fail(Calls& calls);
    // Any thread: the connection to the peer's port broke (the peer went away,
    // or was disconnected): what is queued is given up, later blocks refused.
    void MarkLost() { lost_.store(true); }
    bool Lost() const { return lost_.load(); }
    bool Gone() override { return Lost() || !connection_->Alive(); }

private:
    struct Pending {
        std::array<std::uint8_t, ShortMessageMaxBytes> shortMessage{};
        std::span<const std::uint8_t> bytes; // a block, or the short message
        SendDone done;
        std::uint64_t id = 0;
        std::size_t written = 0;
        bool headerWritten = false;
        bool whole = false;
    };
    struct InFlight {
        std::uint64_t id;
        SendDone done;
    };

    void Feed();                    // with mutex_ held
    void CollectDone(Calls& calls); // with mutex_ held
    void DropAll(Calls& calls);     // with mutex_ held
    bool FlushPending() const { return slot_->flushRequest.load() != slot_->flushDone.load(); }

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<OutputSlot> slot_;
    bool started_ = false;
    std::mutex mutex_;
    std::deque<Pending> queue_;
    std::deque<InFlight> inFlight_;
    std::uint64_t nextId_ = 0;
    std::uint8_t runningStatus_ = 0;
    bool failed_ = false;
    std::atomic<bool> lost_{false};
};

class Input final : public InputDevice {
public:
    Input(std::shared_ptr<Connection> connection, std::unique_ptr<InputSlot> slot, InputSink& sink)
        : connection_(std::move(connection)), slot_(std::move(slot)), sink_(sink),
          seenXRuns_(connection_->XRuns()) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() override;

    bool Start();
    jack_port_t* Port() const { return slot_->port; }
    // Any thread: the server went away, or the peer's port left this input.
    void MarkLost() { lost_.store(true); }
    bool Gone() override { return lost_.load() || !connection_->Alive(); }

    // Called on the backend's thread: tells the sink of damage, then hands
    // it what arrived.
    void Drain();

private:
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<InputSlot> slot_;
    bool started_ = false;
    InputSink& sink_;
    std::vector<std::uint8_t> bytes_;
    // The damage and xrun counts the sink has been told of (backend's thread).
    std::uint32_t seenDamage_ = 0;
    std::uint32_t seenXRuns_;
    std::atomic<bool> lost_{false};
};

// ---- Connection ----------------------------------------------------------

std::shared_ptr<Connection> Connection::Open(const std::string& name, bool paceEveryPort) {
    QuietJack quiet;
    jack_status_t status{};
    ClientHandle client(jack_client_open(name.c_str(), JackNoStartServer, &status));
    if (!client) {
        return nullptr;
    }
    auto connection = std::make_shared<Connection>(paceEveryPort);
    connection->ownName_ = jack_get_client_name(client.get());
    connection->rate_ = jack_get_sample_rate(client.get());
    if (connection->rate_ == 0 ||
        jack_set_process_callback(client.get(), &Connection::Process, connection.get()) != 0) {
        return nullptr;
    }
    jack_on_shutdown(client.get(), &Connection::Shutdown, connection.get());
    if (jack_set_xrun_callback(client.get(), &Connection::XRun, connection.get()) != 0 ||
        jack_set_port_connect_callback(client.get(), &Connection::PortConnect, connection.get()) !=
            0) {
        return nullptr; // without them, damage and lost ports would go unseen
    }
    connection->client_ = std::move(client);
    connection->service_ = std::thread([raw = connection.get()] { raw->ServiceLoop(); });
    if (jack_activate(connection->Client()) != 0) {
        return nullptr;
    }
    return connection;
}

Connection::~Connection() {
    stopping_.store(true);
    wake_.Post();
    if (service_.joinable()) {
        service_.join();
    }
    if (!client_) {
        return;
    }
    if (!Alive()) {
        // Once its server has gone, libjack frees a client itself when the
        // process next opens one: closing it here could free it twice.
        [[maybe_unused]] jack_client_t* abandoned = client_.release();
        return;
    }
    // Deactivating fails only when the server has just gone; closing follows anyway.
    [[maybe_unused]] const int deactivated = jack_deactivate(client_.get());
}

int Connection::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->inProcess_.store(true);
    const WirePacer::Time now{
        static_cast<WirePacer::Time::rep>(self->frames_ * 1000000u / self->rate_)};
    self->frames_ += frames;
    // Called twice for one cycle, or not at all for one, this client reads a
    // port buffer that its writer has not refreshed, or misses one it did.
    jack_client_t* client = self->client_.get();
    const jack_nframes_t cycle = jack_last_frame_time(client);
    const bool irregular = self->ranBefore_ && cycle - self->lastCycle_ != self->lastFrames_;
    self->ranBefore_ = true;
    self->lastCycle_ = cycle;
    self->lastFrames_ = frames;
    bool moved = false;
    self->outputs_.ForEach([&](OutputSlot& slot) { moved |= slot.Process(frames, now); });
    self->inputs_.ForEach([&](InputSlot& slot) { moved |= slot.Stage(frames, irregular); });
    // Still running when the next cycle began: the writers may have been
    // filling their buffers again while this cycle read them.
    const bool late = jack_last_frame_time(client) != cycle;
    self->inputs_.ForEach([&](InputSlot& slot) { slot.Publish(late); });
    self->cycles_.fetch_add(1);
    self->inProcess_.store(false);
    if (moved) {
        self->wake_.Post();
    }
    return 0;
}

// Called on a thread of libjack when the server goes away.
void Connection::Shutdown(void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->dead_.store(true);
    self->wake_.Post();
}

int Connection::XRun(void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->xruns_.fetch_add(1, std::memory_order_release);
    self->wake_.Post();
    return 0;
}

void Connection::PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    if (connect != 0) {
        return;
    }
    auto* self = static_cast<Connection*>(arg);
    jack_port_t* first = jack_port_by_id(self->Client(), a);
    jack_port_t* second = jack_port_by_id(self->Client(), b);
    {
        // A closing output has left the list before it unregisters its port.
        std::lock_guard lock(self->devicesMutex_);
        for (Output* output : self->outputDevices_) {
            if (output->Port() == first || output->Port() == second) {
                output->MarkLost();
            }
        }
        for (Input* input : self->inputDevices_) {
            if (input->Port() == first || input->Port() == second) {
                input->MarkLost();
            }
        }
    }
    self->wake_.Post();
}

void Connection::AwaitCycle() {
    // A cycle that started before the slot left the table may still use it.
    const std::uint64_t seen = cycles_.load();
    if (!inProcess_.load()) {
        return;
    }
    const auto bound = std::chrono::steady_clock::now() + DetachBound;
    while (Alive() && cycles_.load() == seen && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(PollPause);
    }
}

void Connection::RemoveSlot(OutputSlot* slot) {
    outputs_.Remove(slot);
    AwaitCycle();
}

void Connection::RemoveSlot(InputSlot* slot) {
    inputs_.Remove(slot);
    AwaitCycle();
}

void Connection::Attach(Output* output) {
    std::lock_guard lock(devicesMutex_);
    outputDevices_.push_back(output);
}

void Connection::Attach(Input* input) {
    std::lock_guard lock(devicesMutex_);
    inputDevices_.push_back(input);
}

void Connection::Detach(Output* output) {
    std::lock_guard lock(devicesMutex_);
    std::erase(outputDevices_, output);
}

void Connection::Detach(Input* input) {
    std::lock_guard lock(devicesMutex_);
    std::erase(inputDevices_, input);
}

void Connection::ServiceLoop() {
    Output::Calls calls;
    while (!stopping_.load()) {
        wake_.WaitFor(ServicePeriod);
        std::lock_guard lock(devicesMutex_);
        const bool dead = !Alive();
        for (Output* output : outputDevices_) {
            calls.clear();
            if (dead || output->Lost()) {
                output->Fail(calls);
            } else {
                output->Service(calls);
            }
            for (auto& [done, sent] : calls) {
                done(sent);
            }
        }
        for (Input* input : inputDevices_) {
            input->Drain();
        }
    }
}

// ---- Output --------------------------------------------------------------

bool Output::Start() {
    started_ = connection_->AddSlot(slot_.get());
    if (started_) {
        connection_->Attach(this);
    }
    return started_;
}

Output::~Output() {
    if (started_) {
        connection_->RemoveSlot(slot_.get());
        connection_->Detach(this);
    }
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        DropAll(calls);
    }
    for (auto& [done, sent] : calls) {
        done(sent);
    }
    if (connection_->Alive()) {
        // Fails only when the server has just gone, which took the port with it.
        [[maybe_unused]] const int unregistered =
            jack_port_unregister(connection_->Client(), slot_->port);
    }
}

MMRESULT Output::SendShort(std::span<const std::uint8_t> message) {
    if (message.empty() || message.size() > ShortMessageMaxBytes) {
        return MMSYSERR_INVALPARAM;
    }
    Pending pending;
    std::size_t length = 0;
    std::lock_guard lock(mutex_);
    if (failed_ || Lost() || !connection_->Alive()) {
        return MIDIERR_NODEVICE;
    }
    // A JACK event always starts with its status: restore a running status.
    if ((message[0] & StatusBit) == 0) {
        if (runningStatus_ == 0) {
            return MMSYSERR_INVALPARAM;
        }
        pending.shortMessage[length++] = runningStatus_;
    } else if (message[0] < SystemStatus) {
        runningStatus_ = message[0];
    }
    for (const std::uint8_t byte : message) {
        if (length < pending.shortMessage.size()) {
            pending.shortMessage[length++] = byte;
        }
    }
    pending.whole = true;
    queue_.push_back(std::move(pending));
    queue_.back().bytes = std::span(queue_.back().shortMessage.data(), length);
    Feed();
    connection_->Wake();
    return MMSYSERR_NOERROR;
}

MMRESULT Output::SendLong(std::span<const std::uint8_t> bytes, SendDone done) {
    std::lock_guard lock(mutex_);
    if (failed_ || Lost() || !connection_->Alive()) {
        return MIDIERR_NODEVICE;
    }
    Pending pending;
    pending.bytes = bytes;
    pending.done = std::move(done);
    pending.id = ++nextId_;
    queue_.push_back(std::move(pending));
    Feed();
    connection_->Wake();
    return MMSYSERR_NOERROR;
}

void Output::Reset() {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        CollectDone(calls); // blocks that did go out before the reset
        if (connection_->Alive() && !failed_) {
            slot_->flushRequest.fetch_add(1);
            const auto bound = std::chrono::steady_clock::now() + DetachBound;
            while (FlushPending() && connection_->Alive() &&
                   std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(PollPause);
            }
            // Unanswered, the request stays: the callback drops the ring's
            // bytes before it sends anything again, and nothing is fed till then.
        }
        DropAll(calls);
    }
    for (auto& [done, sent] : calls) {
        done(sent);
    }
}

void Output::Service(Calls& calls) {
    std::lock_guard lock(mutex_);
    CollectDone(calls);
    Feed();
}

void Output::Fail(Calls& calls) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    DropAll(calls);
}

void Output::Feed() {
    if (failed_ || FlushPending()) {
        return;
    }
    jack_ringbuffer_t* ring = slot_->ring.get();
    while (!queue_.empty()) {
        Pending& front = queue_.front();
        if (!front.headerWritten) {
            // A short message goes in with its header in one write, so the
            // callback never sees one without the other.
            std::array<char, sizeof(RecordHeader) + ShortMessageMaxBytes> head{};
            const RecordHeader header{static_cast<std::uint32_t>(front.bytes.size()),
                                      front.whole ? 1u : 0u, front.id};
            std::memcpy(head.data(), &header, sizeof header);
            std::size_t length = sizeof header;
            if (front.whole) {
                std::memcpy(head.data() + length, front.bytes.data(), front.bytes.size());
                length += front.bytes.size();
            }
            if (jack_ringbuffer_write_space(ring) < length) {
                return;
            }
            jack_ringbuffer_write(ring, head.data(), length);
            front.headerWritten = true;
            front.written = front.whole ? front.bytes.size() : 0;
        }
        const std::size_t n =
            std::min(front.bytes.size() - front.written, jack_ringbuffer_write_space(ring));
        if (n > 0) {
            jack_ringbuffer_write(
                ring, reinterpret_cast<const char*>(front.bytes.data() + front.written), n);
            front.written += n;
        }
        if (front.written < front.bytes.size()) {
            return; // the ring is full: more when the callback has drained it
        }
        if (front.id != 0) {
            inFlight_.push_back({front.id, std::move(front.done)});
        }
        queue_.pop_front();
    }
}

void Output::CollectDone(Calls& calls) {
    std::uint64_t id = 0;
    while (jack_ringbuffer_read(slot_->done.get(), reinterpret_cast<char*>(&id), sizeof id) ==
           sizeof id) {
        // Blocks finish in the order they went in.
        while (!inFlight_.empty() && inFlight_.front().id <= id) {
            calls.emplace_back(std::move(inFlight_.front().done), inFlight_.front().id == id);
            inFlight_.pop_front();
        }
    }
}

void Output::DropAll(Calls& calls) {
    for (auto& flight : inFlight_) {
        calls.emplace_back(std::move(flight.done), false);
    }
    inFlight_.clear();
    for (auto& pending : queue_) {
        if (pending.done) {
            calls.emplace_back(std::move(pending.done), false);
        }
    }
    queue_.clear();
}

// ---- Input ---------------------------------------------------------------

bool Input::Start() {
    started_ = connection_->AddSlot(slot_.get());
    if (started_) {
        connection_->Attach(this);
    }
    return started_;
}

Input::~Input() {
    if (started_) {
        connection_->RemoveSlot(slot_.get());
        connection_->Detach(this);
    }
    if (connection_->Alive()) {
        [[maybe_unused]] const int unregistered =
            jack_port_unregister(connection_->Client(), slot_->port);
    }
}

void Input::Drain() {
    jack_ringbuffer_t* ring = slot_->ring.get();
    // What is published now is handed on below; damage counted before it was
    // published is seen here, so the sink hears of it first.
    std::size_t available = jack_ringbuffer_read_space(ring);
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint32_t damage = slot_->damage.load(std::memory_order_acquire);
    const std::uint32_t xruns = connection_->XRuns();
    if (damage != seenDamage_ || xruns != seenXRuns_) {
        seenDamage_ = damage;
        seenXRuns_ = xruns;
        sink_.Damaged();
    }
    std::uint32_t length = 0;
    // The callback publishes each event's length and bytes together.
    while (available >= sizeof length &&
           jack_ringbuffer_read(ring, reinterpret_cast<char*>(&length), sizeof length) ==
               sizeof length) {
        bytes_.resize(length);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes_.data()), length);
        available -= sizeof length + length;
        if (!bytes_.empty()) {
            sink_.Receive(bytes_);
        }
    }
}

// ---- the backend ---------------------------------------------------------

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

    std::vector<std::string> OutputNames() override { return List(JackPortIsInput, outputs_); }
    std::vector<std::string> InputNames() override { return List(JackPortIsOutput, inputs_); }

    std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) override;
    std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                           MMRESULT& result) override;

private:
    // With mutex_ held. A connection whose server has gone is let go (its open
    // devices keep it until they close) and a running server is looked for.
    bool Connect() { return Reconnect(connection_, options_.clientName); }
    bool Reconnect(std::shared_ptr<Connection>& connection, const std::string& name) {
        if (connection && !connection->Alive()) {
            connection.reset();
        }
        if (!connection) {
            connection = Connection::Open(name, options_.paceEveryPort);
        }
        return connection != nullptr;
    }

    std::vector<std::string> List(unsigned long flags, std::vector<PortEntry>& entries);
    // With mutex_ held: the port listed at `index`, still there and of the right kind.
    jack_port_t* Find(const std::vector<PortEntry>& entries, std::size_t index, MMRESULT& result);
    // With mutex_ held: our own port of `connection`, and its connection to the peer's.
    static jack_port_t* Register(Connection& connection, const std::string& name,
                                 unsigned long flags);
    static MMRESULT ConnectPorts(Connection& connection, jack_port_t* own, const std::string& peer,
                                 bool ownIsSource);

    JackBackendOptions options_;
    std::mutex mutex_;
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
};

std::vector<std::string> JackBackend::List(unsigned long flags, std::vector<PortEntry>& entries) {
    std::lock_guard lock(mutex_);
    entries.clear();
    if (!Connect()) {
        return {};
    }
    PortNameList names(
        jack_get_ports(connection_->Client(), nullptr, JACK_DEFAULT_MIDI_TYPE, flags));
    std::vector<std::string> own{connection_->OwnName() + ':',
                                 options_.clientName + InputClientSuffix + ':'};
    if (inputConnection_) {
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
        entries.push_back({fullName, LabelOf(fullName)});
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
        result = MIDIERR_NODEVICE;
        return nullptr;
    }
    jack_port_t* port = jack_port_by_name(connection_->Client(), entries[index].fullName.c_str());
    if (port == nullptr || std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) != 0) {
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
        return MIDIERR_NODEVICE;
    }
    // The server switches to the new graph a cycle or more later: what is sent
    // before then never reaches the peer, so the port is not handed out yet.
    const auto bound = std::chrono::steady_clock::now() + ConnectBound;
    while (!jack_port_connected_to(own, peer.c_str())) {
        if (!connection.Alive()) {
            return MIDIERR_NODEVICE;
        }
        if (std::chrono::steady_clock::now() >= bound) {
            return MIDIERR_NOTREADY; // a port that carries nothing is no port
        }
        std::this_thread::sleep_for(PollPause);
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
    if (!slot->ring || !slot->done) {
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    slot->paced =
        connection_->PaceEveryPort() || (jack_port_flags(target) & JackPortIsPhysical) != 0;
    slot->port = Register(*connection_, "out_" + std::to_string(++portCounter_), JackPortIsOutput);
    if (slot->port == nullptr) {
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    auto output = std::make_unique<Output>(connection_, std::move(slot));
    if (!output->Start()) {
        result = MMSYSERR_NOMEM; // every slot is taken
        return nullptr;
    }
    result = ConnectPorts(*connection_, output->Port(), outputs_[index].fullName, true);
    return result == MMSYSERR_NOERROR ? std::move(output) : nullptr;
}

std::unique_ptr<InputDevice> JackBackend::OpenInput(std::size_t index, InputSink& sink,
                                                    MMRESULT& result) {
    std::lock_guard lock(mutex_);
    if (Find(inputs_, index, result) == nullptr) {
        return nullptr;
    }
    if (!Reconnect(inputConnection_, options_.clientName + InputClientSuffix)) {
        result = MIDIERR_NODEVICE;
        return nullptr;
    }
    auto slot = std::make_unique<InputSlot>();
    if (!slot->ring) {
        result = MMSYSERR_NOMEM;
        return nullptr;
    }
    slot->port =
        Register(*inputConnection_, "in_" + std::to_string(++portCounter_), JackPortIsInput);
    if (slot->port == nullptr) {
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
