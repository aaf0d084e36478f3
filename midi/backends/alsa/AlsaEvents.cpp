/*
 * Translates between raw MIDI bytes and ALSA sequencer events. Going out, a large block is cut by
 * PlanChunks and each piece wrapped by MakeSysexEvent, while a channel or system message goes
 * through MakeShortEvent. Coming in, the client's reader thread passes events to
 * EventDecoder::Append, which turns them back into bytes. Only the decoder keeps state between
 * calls; the rest depends on its arguments alone.
 */
#include "midi/backends/alsa/AlsaEvents.h"

#include "midi/ShortMessages.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace velcadi::midi::alsa {
namespace {

// A channel status byte holds the kind in its high half and the channel in its low half: 0x93 is
// NoteOn on channel 3.
constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t ChannelMask = 0x0F;
constexpr std::uint8_t KindMask = 0xF0;

constexpr std::uint8_t NoteOff = 0x80;
constexpr std::uint8_t NoteOn = 0x90;
constexpr std::uint8_t KeyPressure = 0xA0;
constexpr std::uint8_t ControlChange = 0xB0;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
constexpr std::uint8_t PitchBend = 0xE0;
// From here on the low half is part of the message's identity, not a channel, so these are
// compared as whole bytes.
constexpr std::uint8_t QuarterFrame = 0xF1;
constexpr std::uint8_t SongPosition = 0xF2;
constexpr std::uint8_t SongSelect = 0xF3;
constexpr std::uint8_t TuneRequest = 0xF6;
constexpr std::uint8_t TimingClock = 0xF8;
constexpr std::uint8_t Start = 0xFA;
constexpr std::uint8_t Continue = 0xFB;
constexpr std::uint8_t Stop = 0xFC;
constexpr std::uint8_t ActiveSensing = 0xFE;
constexpr std::uint8_t SystemReset = 0xFF;

// Pitch bend travels as 0..16383 on the wire and as -8192..8191 in an event.
constexpr int PitchBendCentre = 8192;

// The most bytes alsa-lib's decoder makes of one event that is not SysEx: a
// parameter-number event becomes four controller messages of three bytes.
constexpr std::size_t DecodedBytesMax = 12;
// Decoding needs no buffer of its own (that is for encoding).
constexpr std::size_t DecoderBufferBytes = 0;
// Running status off: every short message keeps its status byte.
constexpr int NoRunningStatus = 1;

// Clearing comes first because the local starts uninitialised. Direct means delivery without a
// queue; source and destination are left for the caller to fill in.
snd_seq_event_t BlankEvent() {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_direct(&event);
    return event;
}

} // namespace

// The pieces are contiguous and in order, and only the last may be shorter: 600 bytes in chunks of
// 256 give {0, 256}, {256, 256} and {512, 88}. An empty block gives no chunks.
std::vector<Chunk> PlanChunks(std::size_t blockBytes, std::size_t chunkBytes) {
    std::vector<Chunk> chunks;
    // A zero size would divide by zero below, and the loop would never advance.
    if (chunkBytes == 0) {
        return chunks;
    }
    chunks.reserve((blockBytes + chunkBytes - 1) / chunkBytes);
    for (std::size_t offset = 0; offset < blockBytes; offset += chunkBytes) {
        chunks.push_back({offset, std::min(chunkBytes, blockBytes - offset)});
    }
    return chunks;
}

// The event points at the caller's bytes instead of copying them, so they must stay alive and
// unchanged until the event has been sent. The content isn't checked, so a piece from the middle
// of a block is fine.
snd_seq_event_t MakeSysexEvent(std::span<const std::uint8_t> bytes) {
    snd_seq_event_t event = BlankEvent();
    // The sequencer only reads the data of an outgoing event.
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(bytes.size()),
                         const_cast<std::uint8_t*>(bytes.data()));
    return event;
}

// Gives nullopt for an empty, truncated or unsupported message. Bytes beyond those the status
// needs are ignored.
std::optional<snd_seq_event_t> MakeShortEvent(std::span<const std::uint8_t> message) {
    if (message.empty()) {
        return std::nullopt;
    }
    const std::uint8_t status = message[0];
    const auto data = message.subspan(1);
    const int needed = DataBytesAfter(status);
    if (needed < 0 || data.size() < static_cast<std::size_t>(needed)) {
        return std::nullopt;
    }
    // A set top bit marks a status byte, so it can't stand where data is due.
    for (int i = 0; i < needed; ++i) {
        if ((data[static_cast<std::size_t>(i)] & StatusBit) != 0) {
            return std::nullopt;
        }
    }

    snd_seq_event_t event = BlankEvent();
    const auto channel = static_cast<unsigned char>(status & ChannelMask);
    // Data the message doesn't have reads as 0, so a one-byte message never indexes past its end.
    const unsigned first = needed > 0 ? data[0] : 0;
    const unsigned second = needed > 1 ? data[1] : 0;
    switch (status & KindMask) {
    case NoteOff:
        snd_seq_ev_set_noteoff(&event, channel, first, second);
        return event;
    case NoteOn:
        snd_seq_ev_set_noteon(&event, channel, first, second);
        return event;
    case KeyPressure:
        snd_seq_ev_set_keypress(&event, channel, first, second);
        return event;
    case ControlChange:
        snd_seq_ev_set_controller(&event, channel, first, second);
        return event;
    case ProgramChange:
        snd_seq_ev_set_pgmchange(&event, channel, first);
        return event;
    case ChannelPressure:
        snd_seq_ev_set_chanpress(&event, channel, first);
        return event;
    case PitchBend:
        // The low seven bits come first: data 0x00 0x40 make 8192, which becomes 0, and 0x7F 0x7F
        // make 16383, which becomes 8191.
        snd_seq_ev_set_pitchbend(&event, channel,
                                 static_cast<int>(first | (second << 7)) - PitchBendCentre);
        return event;
    default:
        break;
    }
    switch (status) {
    case QuarterFrame:
        event.type = SND_SEQ_EVENT_QFRAME;
        event.data.control.value = static_cast<int>(first);
        break;
    case SongPosition:
        event.type = SND_SEQ_EVENT_SONGPOS;
        // Joined like pitch bend but without the centre: data 0x10 0x02 give 16 + 256 = 272.
        event.data.control.value = static_cast<int>(first | (second << 7));
        break;
    case SongSelect:
        event.type = SND_SEQ_EVENT_SONGSEL;
        event.data.control.value = static_cast<int>(first);
        break;
    case TuneRequest:
        event.type = SND_SEQ_EVENT_TUNE_REQUEST;
        break;
    case TimingClock:
        event.type = SND_SEQ_EVENT_CLOCK;
        break;
    case Start:
        event.type = SND_SEQ_EVENT_START;
        break;
    case Continue:
        event.type = SND_SEQ_EVENT_CONTINUE;
        break;
    case Stop:
        event.type = SND_SEQ_EVENT_STOP;
        break;
    case ActiveSensing:
        event.type = SND_SEQ_EVENT_SENSING;
        break;
    case SystemReset:
        event.type = SND_SEQ_EVENT_RESET;
        break;
    default:
        return std::nullopt;
    }
    return event;
}

std::optional<EventDecoder> EventDecoder::Make() {
    snd_midi_event_t* raw = nullptr;
    if (snd_midi_event_new(DecoderBufferBytes, &raw) < 0) {
        return std::nullopt;
    }
    Handle decoder(raw);
    // Otherwise a second note on the same channel could arrive without its status byte, and each
    // event is decoded to stand alone.
    snd_midi_event_no_status(decoder.get(), NoRunningStatus);
    return EventDecoder(std::move(decoder));
}

// Adds to what `bytes` already holds, so the caller clears it between events. SysEx pieces are
// passed on as they come, without being joined; an event with no MIDI form adds nothing.
void EventDecoder::Append(const snd_seq_event_t& event, std::vector<std::uint8_t>& bytes) {
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        // Straight from the event: a large piece needs no copy to a buffer first.
        if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE &&
            event.data.ext.ptr != nullptr) {
            const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
            bytes.insert(bytes.end(), data, data + event.data.ext.len);
        }
        return;
    }
    std::array<unsigned char, DecodedBytesMax> decoded{};
    // Negative for an event that carries no MIDI bytes.
    const long length = snd_midi_event_decode(decoder_.get(), decoded.data(),
                                              static_cast<long>(decoded.size()), &event);
    if (length > 0) {
        bytes.insert(bytes.end(), decoded.begin(),
                     decoded.begin() + static_cast<std::ptrdiff_t>(length));
    }
}

} // namespace velcadi::midi::alsa
