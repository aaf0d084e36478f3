/*
 * Writes incoming MIDI bytes out as lines of hex text. Feed passes them to the parser, which calls
 * back into this same object: a short message becomes a line at once, while SysEx pieces gather in
 * sysex_ until SysExEnd writes them.
 */
#include "tools/korbane-emulator/MessageLog.h"

#include "midi/ShortMessages.h"

#include <algorithm>
#include <array>

namespace velcadi::emulator {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

} // namespace

MessageLog::MessageLog(const std::string& path) : file_(path, std::ios::out | std::ios::trunc) {}

void MessageLog::Feed(std::span<const std::uint8_t> bytes) {
    parser_.Feed(bytes, *this);
}

// The first byte sits lowest: 0x007F3C90 unpacks to 90 3C 7F. The max keeps at least the first
// byte on the line when the length comes back as 0.
void MessageLog::ShortMessage(DWORD message) {
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(message),
                                            static_cast<std::uint8_t>(message >> 8),
                                            static_cast<std::uint8_t>(message >> 16)};
    WriteLine(std::span(bytes).first(std::max<std::size_t>(1, midi::ShortMessageLength(bytes[0]))));
}

void MessageLog::SysExBytes(std::span<const std::uint8_t> bytes) {
    sysex_.insert(sysex_.end(), bytes.begin(), bytes.end());
}

// A cut-off message gets its line like a whole one. Clearing keeps its bytes out of the next
// message's line.
void MessageLog::SysExEnd(bool /*cutOff*/) {
    WriteLine(sysex_);
    sysex_.clear();
}

void MessageLog::WriteLine(std::span<const std::uint8_t> bytes) {
    std::string line;
    line.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!line.empty()) {
            line += ' ';
        }
        line += HexDigits[byte >> 4];
        line += HexDigits[byte & 0x0F];
    }
    file_ << line << '\n' << std::flush;
}

} // namespace velcadi::emulator
