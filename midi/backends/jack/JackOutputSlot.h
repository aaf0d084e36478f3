#pragma once

// The real-time side of an open JACK output: the ring its device writes
// records into and the process callback's reading of it.

#include "midi/backends/WirePacer.h"
#include "midi/backends/jack/JackSupport.h"

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velcadi::midi::jack {

// Bytes (records and their headers) taken from senders and not yet put out,
// per open output: room for three of the largest dumps. A block that does not
// fit is refused.
constexpr std::size_t OutputRingBytes = 128 * 1024;
// A block that is not one whole SysEx message, or a message too long for
// one event, goes out as a run of SysEx pieces of at most this size, which
// receivers with small buffers still take.
constexpr std::size_t MaxPieceBytes = 1024;

// What a record holds, and so how it may be cut into events.
enum class RecordKind : std::uint32_t {
    Piece,       // a piece of a SysEx: cut as the cycle allows
    Short,       // a short message: one event, never cut
    WholeSysEx,  // F0 ... F7: one event where it fits one, else cut as a piece
};

// Written by a sender in front of a message's bytes.
struct RecordHeader {
    std::uint32_t length = 0;
    RecordKind kind = RecordKind::Piece;
    // The server's frame time when the sender handed the message over. It goes
    // out one period later, at the same place in its cycle, so messages keep
    // the spacing they were handed over with.
    jack_nframes_t handedOver = 0;
};

// The real-time side of an open output. The ring is written under the
// device's mutex and read by the process callback, which alone touches the
// fields below `pacer`.
struct OutputSlot {
    jack_port_t* port = nullptr;
    // The port it was opened for: only a break of that connection loses it.
    jack_port_t* peer = nullptr;
    bool paced = false;
    // The server carries a SysEx only as one event (PipeWire 1.x drops every
    // event of one after the first): each record goes out whole, and the
    // device refuses blocks that are not whole messages.
    bool wholeOnly = false;
    // The server converts each event to UMP (JackServerIdentity::ConvertsToUmp).
    bool ump = false;
    // Written by the callback each cycle: the longest event an empty buffer
    // of this port takes (CycleWriter::EmptyRoom); 0 until the first cycle.
    std::atomic<std::size_t> largestEvent{0};
    Ring ring = MakeRing(OutputRingBytes);
    // Bytes the callback has read from the ring, put out or dropped by a reset.
    // The device compares it with the bytes it has written to tell a drained ring.
    std::atomic<std::uint64_t> consumed{0};
    // Reset asks the callback to drop what is in the ring; the callback answers.
    std::atomic<std::uint32_t> flushRequest{0};
    std::atomic<std::uint32_t> flushDone{0};
    // Threads waiting for the callback's progress (a drain, a reset's answer):
    // while there are any, the callback posts `progress` each cycle it moved.
    std::atomic<int> waiters{0};
    Semaphore progress;

    WirePacer pacer;
    bool inRecord = false;
    RecordHeader record;
    std::size_t remaining = 0;

    // Called on the real-time thread for the cycle that began at frame
    // `cycleStart` and lasts `frames`. `now` is the pacer's time line.
    void Process(jack_nframes_t frames, jack_nframes_t cycleStart, WirePacer::Time now);
};

} // namespace velcadi::midi::jack
