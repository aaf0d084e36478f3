#include "tools/korbane-emulator/MessageLog.h"

#include <array>

namespace velcadi::emulator {
namespace {

constexpr std::uint8_t KindMask = 0xF0;
constexpr std::uint8_t ProgramChange = 0xC0;
constexpr std::uint8_t ChannelPressure = 0xD0;
constexpr std::uint8_t SystemKind = 0xF0;
constexpr std::uint8_t QuarterFrame = 0xF1;
constexpr std::uint8_t SongPosition = 0xF2;
constexpr std::uint8_t SongSelect = 0xF3;
constexpr char HexDigits[] = "0123456789ABCDEF";

// Data bytes that follow a short message's status.
std::size_t DataBytes(std::uint8_t status) {
    if ((status & KindMask) != SystemKind) {
        const std::uint8_t kind = status & KindMask;
        return kind == ProgramChange || kind == ChannelPressure ? 1 : 2;
    }
    if (status == SongPosition) {
        return 2;
    }
    return status == QuarterFrame || status == SongSelect ? 1 : 0;
}

} // namespace

MessageLog::MessageLog(const std::string& path) : file_(path, std::ios::out | std::ios::trunc) {}

void MessageLog::Feed(std::span<const std::uint8_t> bytes) {
    parser_.Feed(bytes, *this);
}

void MessageLog::ShortMessage(DWORD message) {
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(message),
                                            static_cast<std::uint8_t>(message >> 8),
                                            static_cast<std::uint8_t>(message >> 16)};
    WriteLine(std::span(bytes).first(1 + DataBytes(bytes[0])));
}

void MessageLog::SysExBytes(std::span<const std::uint8_t> bytes) {
    sysex_.insert(sysex_.end(), bytes.begin(), bytes.end());
}

void MessageLog::SysExEnd() {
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
