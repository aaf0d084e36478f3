#include "tools/korbane-emulator/JackLink.h"

#include "midi/ShortMessages.h"
#include "midi/backends/jack/JackCycleWriter.h"
#include "midi/backends/jack/JackHandles.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "midi/detail/InputParser.h"
#include "midi/detail/MonotonicClock.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace velcadi::emulator {
namespace {

// Bytes in flight per direction: room for the largest dump with its framing.
constexpr std::size_t RingBytes = 256 * 1024;
constexpr const char* InputPortName = "in";
constexpr const char* OutputPortName = "out";

// In front of every record's bytes in a ring: an event's on the input side,
// a whole message's on the output side.
using Length = std::uint32_t;

void Silent(const char*) {}

using midi::jack::ClientHandle;
using midi::jack::Ring;

// The device's output goes out as a peer on the server expects it, one
// message an event: its bytes are gathered into messages on the loop's
// thread, each put into the output ring only once it is complete (a SysEx at
// its F7: at the wire rate, when its last byte would have left a cable), and
// written as one event in the first cycle with room for it whole. Only a
// message longer than any event the port takes goes out in pieces, and only
// to a server that joins pieces again.
class JackLink final : public Link, private midi::InputParser::Sink {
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
    // Called on the real-time thread: the output ring's messages that fit this cycle.
    bool WriteOutput(jack_nframes_t frames);

    // The parser's sink, on the loop's thread: whole messages to pending_.
    void ShortMessage(DWORD message) override;
    void SysExBytes(std::span<const std::uint8_t> bytes) override;
    void SysExEnd(bool cutOff) override;

    void FlushPending();
    void DrainInput(std::vector<std::uint8_t>& into);
    void ReportUnsent(Events& events);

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
    // Whether the server joins a SysEx written as several events; read once
    // at the start, so the callback never asks the library.
    bool carriesPieces_ = true;
    // Messages the callback dropped, too long for any event of a server that
    // takes no pieces: how many, the length of the last, the longest event.
    std::atomic<int> unsent_{0};
    std::atomic<std::size_t> unsentLength_{0};
    std::atomic<std::size_t> eventRoom_{0};
    // The process callback's: the frame time and length of the cycle it last
    // ran in. Each call should come one cycle after the one before.
    bool ranBefore_ = false;
    jack_nframes_t lastCycle_ = 0;
    jack_nframes_t lastFrames_ = 0;
    // The callback's: bytes of the message it is writing in pieces still to go.
    std::size_t pieceLeft_ = 0;

    midi::InputParser parser_;                      // the device's output, into messages
    std::vector<std::uint8_t> sysex_;               // the SysEx being gathered
    std::deque<std::vector<std::uint8_t>> pending_; // messages the output ring had no room for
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
    carriesPieces_ = midi::jack::LoadedJackServer().CarriesSysExInPieces();
    name_ = jack_get_client_name(client.get());
    client_ = std::move(client);
    if (jack_activate(client_.get()) != 0) {
        error = "the JACK server did not activate the client";
        return false;
    }
    return true;
}

std::string JackLink::Describe() const {
    return "JACK client \"" + name_ + "\" (" + midi::jack::LoadedJackServer().Describe() +
           "): ports \"" + name_ + ':' + InputPortName + "\" and \"" + name_ + ':' +
           OutputPortName + '"';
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

    moved = self->WriteOutput(frames) || moved;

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

bool JackLink::WriteOutput(jack_nframes_t frames) {
    midi::jack::CycleWriter writer(jack_port_get_buffer(outPort_, frames), !carriesPieces_);
    if (writer.EmptyRoom() == 0) {
        return false; // no buffer this cycle: everything waits
    }
    eventRoom_.store(writer.EmptyRoom());
    jack_ringbuffer_t* ring = out_.get();
    bool moved = false;
    for (;;) {
        if (pieceLeft_ == 0) {
            Length length = 0;
            if (jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&length), sizeof length) !=
                    sizeof length ||
                jack_ringbuffer_read_space(ring) < sizeof length + length) {
                break;
            }
            if (length <= writer.EmptyRoom()) {
                // A message that fits an event waits for a cycle with room for it whole.
                jack_midi_data_t* event = writer.Reserve(0, length);
                if (event == nullptr) {
                    break;
                }
                jack_ringbuffer_read_advance(ring, sizeof length);
                jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), length);
                moved = true;
                continue;
            }
            jack_ringbuffer_read_advance(ring, sizeof length);
            if (!carriesPieces_) {
                // Its first piece alone would arrive: better none than a torn message.
                jack_ringbuffer_read_advance(ring, length);
                unsentLength_.store(length);
                unsent_.fetch_add(1);
                moved = true;
                continue;
            }
            pieceLeft_ = length;
        }
        const std::size_t piece = std::min(pieceLeft_, writer.Room());
        jack_midi_data_t* event = piece > 0 ? writer.Reserve(0, piece) : nullptr;
        if (event == nullptr) {
            break; // the rest goes on next cycle
        }
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(event), piece);
        pieceLeft_ -= piece;
        moved = true;
    }
    return moved;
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
    parser_.Feed(bytes, *this);
    FlushPending();
}

void JackLink::ShortMessage(DWORD message) {
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(message),
                                            static_cast<std::uint8_t>(message >> 8),
                                            static_cast<std::uint8_t>(message >> 16)};
    const std::size_t length = std::max<std::size_t>(1, midi::ShortMessageLength(bytes[0]));
    pending_.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

void JackLink::SysExBytes(std::span<const std::uint8_t> bytes) {
    sysex_.insert(sysex_.end(), bytes.begin(), bytes.end());
}

void JackLink::SysExEnd(bool /*cutOff*/) {
    // A SysEx cut off by another message goes out as far as it came, as on a cable.
    pending_.push_back(std::move(sysex_));
    sysex_.clear();
}

void JackLink::FlushPending() {
    jack_ringbuffer_t* ring = out_.get();
    while (!pending_.empty()) {
        const std::vector<std::uint8_t>& message = pending_.front();
        const auto length = static_cast<Length>(message.size());
        if (jack_ringbuffer_write_space(ring) < sizeof length + length) {
            return; // the process callback drains it and wakes the loop
        }
        // The callback reads a record only once all of it is there.
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(message.data()), length);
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
    ReportUnsent(events);
    FlushPending();
}

void JackLink::ReportUnsent(Events& events) {
    const int unsent = unsent_.exchange(0);
    if (unsent == 0) {
        return;
    }
    const std::string length = std::to_string(unsentLength_.load()) + " bytes";
    events.notices.push_back(
        (unsent == 1 ? "a message of " + length + " was"
                     : std::to_string(unsent) + " messages, the last of " + length + ", were") +
        " not sent: an event holds at most " + std::to_string(eventRoom_.load()) + " bytes, and " +
        midi::jack::LoadedJackServer().Describe() + " carries no SysEx in pieces");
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
