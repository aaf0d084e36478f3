#pragma once

// Pure conversions between MIDI bytes and ALSA sequencer events, and the plan
// by which a block goes out in pieces. Nothing here needs a sequencer.

#include "platform/CHandle.h"

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace velcadi::midi::alsa {

// One piece of a block: its place in the block.
struct Chunk {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Splits a block into pieces of at most `chunkBytes`, in order. An empty block
// has no pieces.
std::vector<Chunk> PlanChunks(std::size_t blockBytes, std::size_t chunkBytes);

// A SysEx event that carries `bytes` exactly as they are (a whole message, its
// head, a piece from its middle or its end), to be delivered at once. The
// event points at `bytes`: they must outlive it. Source and destination are
// left for the sender to fill.
snd_seq_event_t MakeSysexEvent(std::span<const std::uint8_t> bytes);

// The event for a short message as it goes on the wire: its status byte, then
// its data bytes (1 to 3 bytes in all). Empty when the bytes do not make a
// whole short message.
std::optional<snd_seq_event_t> MakeShortEvent(std::span<const std::uint8_t> message);

// Turns events that came from the sequencer back into the MIDI bytes they
// stand for, each short message with its own status byte. Used by one thread
// at a time: alsa-lib's decoder keeps state between events.
class EventDecoder {
public:
    // Empty when alsa-lib could not allocate its decoder.
    static std::optional<EventDecoder> Make();

    // Appends the bytes of an event as they came off the wire: a SysEx
    // event's data as it is, a channel event as its status and data bytes
    // (a 14-bit or parameter-number controller as the controller messages
    // that make it), a system event as its bytes. Events that carry no MIDI
    // bytes (port and client announcements, queue control) add nothing.
    void Append(const snd_seq_event_t& event, std::vector<std::uint8_t>& bytes);

private:
    using Handle = CHandle<snd_midi_event_t, snd_midi_event_free>;

    explicit EventDecoder(Handle decoder) : decoder_(std::move(decoder)) {}

    Handle decoder_;
};

} // namespace velcadi::midi::alsa
