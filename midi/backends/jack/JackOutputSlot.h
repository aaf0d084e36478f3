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

// Bytes waiting for the process callback, per open output. A block larger
// than this is fed in as the callback drains it.
constexpr std::size_t OutputRingBytes = 64 * 1024;
// Blocks whose last byte went out and whose SendDone is still to be called.
constexpr std::size_t DoneRingIds = 1024;
// The largest event written to a port: a long block goes out as a run of
// SysEx pieces of this size, which receivers with small buffers still take.
constexpr std::size_t MaxEventBytes = 1024;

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

} // namespace velcadi::midi::jack
