#pragma once

// The lengths of short MIDI messages on the wire, for every place that turns
// a status byte into a message: the input parser, the output services, the
// ALSA event builder and the emulator's log.

#include <cstddef>
#include <cstdint>

namespace velcadi::midi {

// How many data bytes follow `status` in a short message: 2, 1 or 0 (system
// real-time and tune request), or -1 for a byte that starts no short message
// (a data byte, SysEx start or end, an undefined system byte).
constexpr int DataBytesAfter(std::uint8_t status) {
    switch (status & 0xF0) {
    case 0x80: // note off
    case 0x90: // note on
    case 0xA0: // key pressure
    case 0xB0: // control change
    case 0xE0: // pitch bend
        return 2;
    case 0xC0: // program change
    case 0xD0: // channel pressure
        return 1;
    case 0xF0:
        break;
    default:
        return -1; // a data byte
    }
    switch (status) {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
        return 1;
    case 0xF2: // song position
        return 2;
    case 0xF6: // tune request
    case 0xF8: // timing clock
    case 0xFA: // start
    case 0xFB: // continue
    case 0xFC: // stop
    case 0xFE: // active sensing
    case 0xFF: // system reset
        return 0;
    default:
        return -1; // SysEx start and end, undefined system bytes
    }
}

// How many bytes a short message of `status` has on the wire, its status
// byte included: 1 to 3, or 0 for a byte that starts none.
constexpr std::size_t ShortMessageLength(std::uint8_t status) {
    const int data = DataBytesAfter(status);
    return data < 0 ? 0 : static_cast<std::size_t>(data) + 1;
}

} // namespace velcadi::midi
