#pragma once

// Paces bytes to the rate of a MIDI cable. A port that ends at a real cable
// keeps only a small buffer in front of it (the kernel's is one page for a
// hardware port) and drops what does not fit, so a large block must not be
// handed over faster than the wire takes it.

#include "midi/MidiWire.h"

#include <chrono>
#include <cstddef>

namespace velcadi::midi {

// The largest piece of a block handed to a paced port at once: well below the
// 4096 bytes a hardware port buffers.
constexpr std::size_t SafeChunkBytes = 256;

// How many bytes may wait in front of the wire: two chunks, so the wire never
// idles between them and the port's buffer is never near full.
constexpr std::size_t MaxBytesAhead = 2 * SafeChunkBytes;

// Knows when the wire will have put out everything handed to it, and from that
// how much more may be handed over now. Time is any monotonic time line in
// microseconds (the steady clock, or a JACK server's frames), passed in by the
// caller so that pacing is tested by hand. No allocation and no lock: safe on a
// real-time thread.
class WirePacer {
public:
    using Time = std::chrono::microseconds;

    explicit WirePacer(std::size_t maxBytesAhead = MaxBytesAhead) noexcept
        : maxAhead_(maxBytesAhead) {}

    // The bytes that may be handed over at `now`.
    std::size_t Allowance(Time now) const noexcept;

    // The earliest time at which `bytes` may be handed over; `now` when they
    // may go at once. A piece larger than the limit waits until the wire is idle.
    Time When(std::size_t bytes, Time now) const noexcept;

    // Records that `bytes` were handed over at `now`.
    void Sent(std::size_t bytes, Time now) noexcept;

    // Forgets what is on the wire (the port was reset or reopened).
    void Clear() noexcept { wireFreeAt_ = Time::min(); }

private:
    Time Backlog(Time now) const noexcept;

    std::size_t maxAhead_;
    Time wireFreeAt_ = Time::min();
};

} // namespace velcadi::midi
