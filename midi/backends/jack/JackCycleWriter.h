#pragma once

// What one cycle may put into a JACK MIDI port buffer, for every server a
// JACK client may meet. JACK2 takes what its buffer holds. PipeWire's JACK
// library converts a cycle's events into a buffer of its own (32 KB) and
// drops the whole cycle when they overflow it; 1.4.2 overwrites its own
// memory past it, and on an event of exactly jack_midi_max_event_size()
// bytes. So an event stays below that size, and a cycle within a budget
// that counts what the server makes of each event: its bytes and a
// header on 0.3.65, 24 bytes for each UMP packet of 6 SysEx bytes on 1.x
// (measured on 1.4.2: a message of 8000 bytes arrives whole, one of 8192 is
// dropped, one of 12000 crashes the sender).

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstddef>

namespace velcadi::midi::jack {

// Bytes one cycle writes into a port at most, each event counted with
// EventOverheadBytes: well within the 32 KB that PipeWire 0.3.65 carries.
constexpr std::size_t CycleBudgetBytes = 28 * 1024;
// What a server keeps beside each event's bytes (PipeWire 0.3: a control's
// header, its bytes padded to 8).
constexpr std::size_t EventOverheadBytes = 32;
// A server that converts to UMP: the SysEx bytes one packet carries, and
// what one packet takes of the cycle's buffer (a control's header and body).
constexpr std::size_t UmpPacketBytes = 6;
constexpr std::size_t UmpControlBytes = 24;

// The port buffer of one cycle, on the real-time thread that runs it.
class CycleWriter {
public:
    // Clears the buffer for this cycle's events. `buffer` may be null (the
    // server gave none): then nothing fits. `ump`: the server converts each
    // event to UMP (JackServerIdentity::ConvertsToUmp).
    CycleWriter(void* buffer, bool ump);

    // The longest event that may still be written this cycle.
    std::size_t Room() const;
    // What Room() was before the first event: the longest event a cycle
    // of this port takes at all. 0 without a buffer.
    std::size_t EmptyRoom() const { return emptyRoom_; }

    // Room for `length` bytes at frame `offset` of the cycle (offsets never
    // go back within a cycle), or null when they do not fit.
    jack_midi_data_t* Reserve(jack_nframes_t offset, std::size_t length);

private:
    // What an event of `length` bytes takes of the budget.
    std::size_t Cost(std::size_t length) const;

    void* buffer_;
    bool ump_;
    std::size_t emptyRoom_ = 0;
    std::size_t spent_ = 0; // budget used, overhead included
};

} // namespace velcadi::midi::jack
