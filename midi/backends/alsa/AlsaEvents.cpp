#include "midi/backends/alsa/AlsaEvents.h"

#include "midi/ShortMessages.h"

#include <algorithm>

namespace velcadi::midi::alsa {
namespace {

constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t DataMask = 0x7F;
constexpr std::uint8_t ChannelMask = 0x0F;
constexpr std::uint8_t KindMask = 0xF0;
constexpr std::uint8_t SystemKind = 0xF0;
constexpr std::uint8_t SystemRealTimeFirst = 0xF8;

constexpr std::uint8_t NoteOff = 0x80;
constexpr std::uint8_t NoteOn = 0x90;
constexpr std::uint8_t KeyPressure = 0xA0;
constexpr std::uint8_t ControlChange = 0xB0;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
constexpr std::uint8_t PitchBend = 0xE0;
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
constexpr int FourteenBitMax = 0x3FFF;

// Controllers of a 14-bit value and of the parameter numbers.
constexpr unsigned LsbControllerOffset = 32;
constexpr unsigned FourteenBitControllers = 32;
constexpr std::uint8_t NrpnMsb = 99;
constexpr std::uint8_t NrpnLsb = 98;
constexpr std::uint8_t RpnMsb = 101;
constexpr std::uint8_t RpnLsb = 100;
constexpr std::uint8_t DataEntryMsb = 6;
constexpr std::uint8_t DataEntryLsb = 38;

snd_seq_event_t BlankEvent() {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_direct(&event);
    return event;
}

void Push(std::vector<std::uint8_t>& bytes, unsigned status, unsigned channel) {
    bytes.push_back(static_cast<std::uint8_t>(status | (channel & ChannelMask)));
}

void PushData(std::vector<std::uint8_t>& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value & DataMask));
}

void PushControl(std::vector<std::uint8_t>& bytes, unsigned channel, unsigned param,
                 unsigned value) {
    Push(bytes, ControlChange, channel);
    PushData(bytes, param);
    PushData(bytes, value);
}

} // namespace

std::vector<Chunk> PlanChunks(std::size_t blockBytes, std::size_t chunkBytes) {
    std::vector<Chunk> chunks;
    if (chunkBytes == 0) {
        return chunks;
    }
    chunks.reserve((blockBytes + chunkBytes - 1) / chunkBytes);
    for (std::size_t offset = 0; offset < blockBytes; offset += chunkBytes) {
        chunks.push_back({offset, std::min(chunkBytes, blockBytes - offset)});
    }
    return chunks;
}

snd_seq_event_t MakeSysexEvent(std::span<const std::uint8_t> bytes) {
    snd_seq_event_t event = BlankEvent();
    // The sequencer only reads the data of an outgoing event.
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(bytes.size()),
                         const_cast<std::uint8_t*>(bytes.data()));
    return event;
}

std::optional<snd_seq_event_t> MakeShortEvent(std::span<const std::uint8_t> message,
                                              std::uint8_t& runningStatus) {
    if (message.empty()) {
        return std::nullopt;
    }
    std::uint8_t status = message[0];
    auto data = message.subspan(1);
    if ((status & StatusBit) == 0) {
        if (runningStatus == 0) {
            return std::nullopt;
        }
        status = runningStatus;
        data = message;
    }
    const int needed = DataBytesAfter(status);
    if (needed < 0 || data.size() < static_cast<std::size_t>(needed)) {
        return std::nullopt;
    }
    for (int i = 0; i < needed; ++i) {
        if ((data[static_cast<std::size_t>(i)] & StatusBit) != 0) {
            return std::nullopt;
        }
    }
    if ((status & KindMask) != SystemKind) {
        runningStatus = status;
    } else if (status < SystemRealTimeFirst) {
        runningStatus = 0; // system common messages cancel running status
    }

    snd_seq_event_t event = BlankEvent();
    const auto channel = static_cast<unsigned char>(status & ChannelMask);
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

void AppendEventBytes(const snd_seq_event_t& event, std::vector<std::uint8_t>& bytes) {
    const auto& note = event.data.note;
    const auto& control = event.data.control;
    switch (event.type) {
    case SND_SEQ_EVENT_SYSEX:
        if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE &&
            event.data.ext.ptr != nullptr) {
            const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
            bytes.insert(bytes.end(), data, data + event.data.ext.len);
        }
        return;
    case SND_SEQ_EVENT_NOTEOFF:
        Push(bytes, NoteOff, note.channel);
        PushData(bytes, note.note);
        PushData(bytes, note.velocity);
        return;
    case SND_SEQ_EVENT_NOTEON:
        Push(bytes, NoteOn, note.channel);
        PushData(bytes, note.note);
        PushData(bytes, note.velocity);
        return;
    case SND_SEQ_EVENT_KEYPRESS:
        Push(bytes, KeyPressure, note.channel);
        PushData(bytes, note.note);
        PushData(bytes, note.velocity);
        return;
    case SND_SEQ_EVENT_CONTROLLER:
        PushControl(bytes, control.channel, control.param, static_cast<unsigned>(control.value));
        return;
    case SND_SEQ_EVENT_CONTROL14: {
        const auto value = static_cast<unsigned>(control.value);
        if (control.param < FourteenBitControllers) {
            PushControl(bytes, control.channel, control.param, value >> 7);
            PushControl(bytes, control.channel, control.param + LsbControllerOffset, value);
        } else {
            PushControl(bytes, control.channel, control.param, value);
        }
        return;
    }
    case SND_SEQ_EVENT_NONREGPARAM:
    case SND_SEQ_EVENT_REGPARAM: {
        const bool registered = event.type == SND_SEQ_EVENT_REGPARAM;
        const auto value = static_cast<unsigned>(control.value);
        PushControl(bytes, control.channel, registered ? RpnMsb : NrpnMsb, control.param >> 7);
        PushControl(bytes, control.channel, registered ? RpnLsb : NrpnLsb, control.param);
        PushControl(bytes, control.channel, DataEntryMsb, value >> 7);
        PushControl(bytes, control.channel, DataEntryLsb, value);
        return;
    }
    case SND_SEQ_EVENT_PGMCHANGE:
        Push(bytes, ProgramChange, control.channel);
        PushData(bytes, static_cast<unsigned>(control.value));
        return;
    case SND_SEQ_EVENT_CHANPRESS:
        Push(bytes, ChannelPressure, control.channel);
        PushData(bytes, static_cast<unsigned>(control.value));
        return;
    case SND_SEQ_EVENT_PITCHBEND: {
        const int wire = std::clamp(control.value + PitchBendCentre, 0, FourteenBitMax);
        Push(bytes, PitchBend, control.channel);
        PushData(bytes, static_cast<unsigned>(wire));
        PushData(bytes, static_cast<unsigned>(wire) >> 7);
        return;
    }
    case SND_SEQ_EVENT_QFRAME:
        bytes.push_back(QuarterFrame);
        PushData(bytes, static_cast<unsigned>(control.value));
        return;
    case SND_SEQ_EVENT_SONGPOS:
        bytes.push_back(SongPosition);
        PushData(bytes, static_cast<unsigned>(control.value));
        PushData(bytes, static_cast<unsigned>(control.value) >> 7);
        return;
    case SND_SEQ_EVENT_SONGSEL:
        bytes.push_back(SongSelect);
        PushData(bytes, static_cast<unsigned>(control.value));
        return;
    case SND_SEQ_EVENT_TUNE_REQUEST:
        bytes.push_back(TuneRequest);
        return;
    case SND_SEQ_EVENT_CLOCK:
        bytes.push_back(TimingClock);
        return;
    case SND_SEQ_EVENT_START:
        bytes.push_back(Start);
        return;
    case SND_SEQ_EVENT_CONTINUE:
        bytes.push_back(Continue);
        return;
    case SND_SEQ_EVENT_STOP:
        bytes.push_back(Stop);
        return;
    case SND_SEQ_EVENT_SENSING:
        bytes.push_back(ActiveSensing);
        return;
    case SND_SEQ_EVENT_RESET:
        bytes.push_back(SystemReset);
        return;
    default:
        return;
    }
}

} // namespace velcadi::midi::alsa
