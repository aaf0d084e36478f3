#pragma once

// A log of what the device received: each complete message (a SysEx message
// from F0 to its F7 or to where it was cut off, a short message, a real-time
// byte) as hex bytes on a line of its own, flushed at once so that a reader
// sees every message as soon as it has arrived.

#include "midi/detail/InputParser.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace velcadi::emulator {

class MessageLog final : private midi::InputParser::Sink {
public:
    // Creates or truncates `path`; Ok() says whether it could.
    explicit MessageLog(const std::string& path);

    bool Ok() const { return file_.good(); }

    // Bytes as they came off the wire, in pieces of any size.
    void Feed(std::span<const std::uint8_t> bytes);

private:
    void ShortMessage(DWORD message) override;
    void SysExBytes(std::span<const std::uint8_t> bytes) override;
    void SysExEnd(bool cutOff) override;
    void WriteLine(std::span<const std::uint8_t> bytes);

    std::ofstream file_;
    midi::InputParser parser_;
    std::vector<std::uint8_t> sysex_;
};

} // namespace velcadi::emulator
