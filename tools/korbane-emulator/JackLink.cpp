#include "tools/korbane-emulator/JackLink.h"

#include "midi/MonotonicClock.h"
#include "midi/backends/jack/JackHandles.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

namespace velcadi::emulator {
namespace {

// Bytes in flight per direction: room for the largest dump with its framing.
constexpr std::size_t RingBytes = 256 * 1024;
// The largest event put on the output port: a long message goes out as a run
// of SysEx pieces that receivers with small buffers still take.
constexpr std::size_t MaxEventBytes = 1024;
constexpr const char* InputPortName = "in";
constexpr const char* OutputPortName = "out";

using Length = std::uint32_t; // in front of every event's bytes in a ring

void Silent(const char*) {}

using midi::jack::ClientHandle;
using midi::jack::Ring;

class JackLink final : public Link {
public:
    JackLink() {
        if (sem_init(&wake_, 0, 0) != 0) {
            semaphoreOk_ = false;
        }
    }
    JackLink(const JackLink&) = delete;
    JackLink& operator=(const JackLink&) = delete;
    ~JackLink() override;

    bool Start(const std::string& clientName, std::string& error);

    std::string Describe() const override;
    void Send(std::span<const std::uint8_t> bytes) override;
    void Wait(std::optional<Clock::time_point> until, Events& events) override;
    bool Alive() const override { return !dead_.load(); }
    void Interrupt() noexcept override { Post(); }

private:
    // Called on JACK's real-time thread: moves events between the rings and the ports.
    static int Process(jack_nframes_t frames, void* self);
    // Called on a thread of libjack when the server goes away.
    static void Shutdown(void* self);
    // Called on libjack's notification thread for every connection on the server.
    static void PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self);

    void Post() noexcept {
        if (semaphoreOk_) {
            sem_post(&wake_);
        }
    }
    void FlushPending();
    void DrainInput(std::vector<std::uint8_t>& into);

    Ring in_{jack_ringbuffer_create(RingBytes)};
    Ring out_{jack_ringbuffer_create(RingBytes)};
    jack_port_t* inPort_ = nullptr;
    jack_port_t* outPort_ = nullptr;
    std::string name_;
    sem_t wake_{};
    bool semaphoreOk_ = true;
    std::atomic<bool> dead_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> missed_{0};
    // The process callback's: the frame time and length of the cycle it last
    // ran in. Each call should come one cycle after the one before.
    bool ranBefore_ = false;
    jack_nframes_t lastCycle_ = 0;
    jack_nframes_t lastFrames_ = 0;
    std::deque<std::vector<std::uint8_t>> pending_; // events the output ring had no room for
    std::vector<std::uint8_t> event_;               // DrainInput's scratch

    ClientHandle client_; // last: closed first, so no callback outlives the rest
};

JackLink::~JackLink() {
    if (client_) {
        if (Alive()) {
            // Fails only when the server has just gone; closing follows anyway.
            [[maybe_unused]] const int deactivated = jack_deactivate(client_.get());
            client_.reset();
        } else {
            // A client whose server has gone is freed by libjack itself.
            [[maybe_unused]] jack_client_t* abandoned = client_.release();
        }
    }
    if (semaphoreOk_) {
        sem_destroy(&wake_);
    }
}

bool JackLink::Start(const std::string& clientName, std::string& error) {
    if (!in_ || !out_ || !semaphoreOk_) {
        error = "out of memory";
        return false;
    }
    jack_set_error_function(&Silent); // "cannot connect to server" is our own message
    jack_status_t status{};
    ClientHandle client(jack_client_open(clientName.c_str(), JackNoStartServer, &status));
    if (!client) {
        error = "no JACK server is running";
        return false;
    }
    inPort_ =
        jack_port_register(client.get(), InputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    outPort_ = jack_port_register(client.get(), OutputPortName, JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsOutput, 0);
    if (inPort_ == nullptr || outPort_ == nullptr) {
        error = "the JACK server refused the ports";
        return false;
    }
    if (jack_set_process_callback(client.get(), &JackLink::Process, this) != 0 ||
        jack_set_port_connect_callback(client.get(), &JackLink::PortConnect, this) != 0) {
        error = "the JACK server refused the callbacks";
        return false;
    }
    jack_on_shutdown(client.get(), &JackLink::Shutdown, this);
    name_ = jack_get_client_name(client.get());
    client_ = std::move(client);
    if (jack_activate(client_.get()) != 0) {
        error = "the JACK server did not activate the client";
        return false;
    }
    return true;
}

std::string JackLink::Describe() const {
    return "JACK client \"" + name_ + "\": ports \"" + name_ + ':' + InputPortName + "\" and \"" +
           name_ + ':' + OutputPortName + '"';
}

int JackLink::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackLink*>(arg);
    bool moved = false;
    // A cycle run twice reads a buffer its writer has not refreshed and hands
    // its own to readers twice; a cycle skipped loses one of each.
    const jack_nframes_t cycle = jack_last_frame_time(self->client_.get());
    bool missed = self->ranBefore_ && cycle - self->lastCycle_ != self->lastFrames_;
    self->ranBefore_ = true;
    self->lastCycle_ = cycle;
    self->lastFrames_ = frames;

    void* input = jack_port_get_buffer(self->inPort_, frames);
    missed = missed || (input != nullptr && jack_midi_get_lost_event_count(input) > 0);
    const std::uint32_t count = input != nullptr ? jack_midi_get_event_count(input) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, input, i) != 0) {
            continue;
        }
        const auto length = static_cast<Length>(event.size);
        if (jack_ringbuffer_write_space(self->in_.get()) < sizeof length + length) {
            missed = true; // the loop is far behind; a real device's buffer overflows too
            continue;
        }
        jack_ringbuffer_write(self->in_.get(), reinterpret_cast<const char*>(&length),
                              sizeof length);
        jack_ringbuffer_write(self->in_.get(), reinterpret_cast<const char*>(event.buffer), length);
        moved = true;
    }

    void* output = jack_port_get_buffer(self->outPort_, frames);
    if (output != nullptr) {
        jack_midi_clear_buffer(output);
        jack_ringbuffer_t* ring = self->out_.get();
        Length length = 0;
        // The loop writes an event's length and bytes in one go: both are there or neither.
        while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&length), sizeof length) ==
                   sizeof length &&
               length <= jack_midi_max_event_size(output)) {
            jack_midi_data_t* event = jack_midi_event_reserve(output, 0, length);
            if (event == nullptr) {
                break; // the port's buffer is full this period
            }
            jack_ringbuffer_read_advance(ring, sizeof length);
            jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), length);
            moved = true;
        }
    }

    // Still running when the next cycle began: readers may have taken the
    // output buffer half written, or not at all.
    missed = missed || jack_last_frame_time(self->client_.get()) != cycle;
    if (missed) {
        self->missed_.fetch_add(1);
        moved = true;
    }
    if (moved) {
        self->Post();
    }
    return 0;
}

void JackLink::Shutdown(void* arg) {
    auto* self = static_cast<JackLink*>(arg);
    self->dead_.store(true);
    self->Post();
}

void JackLink::PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    auto* self = static_cast<JackLink*>(arg);
    if (connect == 0) {
        return;
    }
    jack_client_t* client = self->client_.get();
    if (jack_port_by_id(client, a) == self->outPort_ ||
        jack_port_by_id(client, b) == self->outPort_) {
        self->connections_.fetch_add(1);
        self->Post();
    }
}

void JackLink::Send(std::span<const std::uint8_t> bytes) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += MaxEventBytes) {
        const auto piece = bytes.subspan(offset, std::min(MaxEventBytes, bytes.size() - offset));
        pending_.emplace_back(piece.begin(), piece.end());
    }
    FlushPending();
}

void JackLink::FlushPending() {
    jack_ringbuffer_t* ring = out_.get();
    while (!pending_.empty()) {
        const std::vector<std::uint8_t>& event = pending_.front();
        const auto length = static_cast<Length>(event.size());
        if (jack_ringbuffer_write_space(ring) < sizeof length + length) {
            return; // the process callback drains it and wakes the loop
        }
        // One write: the callback never sees a length without its bytes.
        std::vector<char> record(sizeof length + length);
        std::memcpy(record.data(), &length, sizeof length);
        std::memcpy(record.data() + sizeof length, event.data(), length);
        jack_ringbuffer_write(ring, record.data(), record.size());
        pending_.pop_front();
    }
}

void JackLink::DrainInput(std::vector<std::uint8_t>& into) {
    jack_ringbuffer_t* ring = in_.get();
    Length length = 0;
    while (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&length), sizeof length) ==
               sizeof length &&
           jack_ringbuffer_read_space(ring) >= sizeof length + length) {
        jack_ringbuffer_read_advance(ring, sizeof length);
        event_.resize(length);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(event_.data()), length);
        into.insert(into.end(), event_.begin(), event_.end());
    }
}

void JackLink::Wait(std::optional<Clock::time_point> until, Events& events) {
    FlushPending();
    if (Alive()) {
        if (until) {
            const timespec deadline = midi::ToTimespec(*until); // the steady clock's own
            // EINTR (a signal) and ETIMEDOUT both end the wait.
            sem_clockwait(&wake_, CLOCK_MONOTONIC, &deadline);
        } else {
            sem_wait(&wake_);
        }
    }
    DrainInput(events.input);
    events.connections += connections_.exchange(0);
    events.missedCycles += missed_.exchange(0);
    FlushPending();
}

} // namespace

std::unique_ptr<Link> OpenJackLink(const std::string& clientName, std::string& error) {
    auto link = std::make_unique<JackLink>();
    if (!link->Start(clientName, error)) {
        return nullptr;
    }
    return link;
}

} // namespace velcadi::emulator
