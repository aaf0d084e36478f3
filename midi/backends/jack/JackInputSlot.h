#pragma once

// The real-time side of an open JACK input: what the process callback stages
// for the backend's thread.

#include "midi/backends/jack/JackSupport.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velcadi::midi::jack {

// Bytes that arrived and wait for the backend's thread, per open input: room
// for several periods of a port's full MIDI buffer (32768 bytes).
constexpr std::size_t InputRingBytes = 256 * 1024;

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
    // The port it was opened for: only a break of that connection loses it.
    jack_port_t* peer = nullptr;
    Ring ring = MakeRing(InputRingBytes);
    // The server carries a SysEx only as one event sent, and drops the rest
    // of a message sent in pieces. It hands a message on within one cycle
    // (PipeWire 1.4 in runs of 6-byte events): a SysEx still open at the end
    // of a cycle's events has lost its rest on the way.
    bool wholeOnly = false;
    // Times bytes on their way here may have been lost or doubled.
    std::atomic<std::uint32_t> damage{0};

    // Called on the real-time thread: stages what arrived this cycle; true
    // when something did. `damaged`: the cycle itself was irregular.
    bool Stage(jack_nframes_t frames, bool damaged);
    // Called on the real-time thread after Stage, once the cycle is over:
    // `late` when it ended after the next one had begun.
    void Publish(bool late);

    StagedWrite staged; // the real-time thread's
    bool sysExOpen = false; // the real-time thread's: within one cycle
};

} // namespace velcadi::midi::jack
