#pragma once

// What one cycle may put into a JACK MIDI port buffer, for every server a
// JACK client may meet. JACK2 takes what its buffer holds. PipeWire's JACK
// library converts a cycle's events into a buffer of its own and drops the
// whole cycle when they overflow it (0.3.65: about 32 KB), and 1.4.2 breaks
// its own bookkeeping on an event of exactly jack_midi_max_event_size()
// bytes: so an event stays below that size, and a cycle within a budget that
// counts each event's bookkeeping too.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstddef>

namespace velcadi::midi::jack {

// Bytes one cycle writes into a port at most, each event counted with
// EventOverheadBytes: well within the 32 KB that PipeWire 0.3.65 carries.
constexpr std::size_t CycleBudgetBytes = 28 * 1024;
// What a server keeps beside each event's bytes (PipeWire: a control's
// header, its bytes padded to 8).
constexpr std::size_t EventOverheadBytes = 32;

// The port buffer of one cycle, on the real-time thread that runs it.
class CycleWriter {
public:
    // Clears the buffer for this cycle's events. `buffer` may be null (the
    // server gave none): then nothing fits.
    explicit CycleWriter(void* buffer);

    // The longest event that may still be written this cycle.
    std::size_t Room() const;
    // What Room() was before the first event: the longest event a cycle
    // of this port takes at all. 0 without a buffer.
    std::size_t EmptyRoom() const { return emptyRoom_; }

    // Room for `length` bytes at frame `offset` of the cycle (offsets never
    // go back within a cycle), or null when they do not fit.
    jack_midi_data_t* Reserve(jack_nframes_t offset, std::size_t length);

private:
    void* buffer_;
    std::size_t emptyRoom_ = 0;
    std::size_t spent_ = 0; // budget used, overhead included
};

} // namespace velcadi::midi::jack
