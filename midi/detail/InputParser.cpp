#include "midi/detail/InputParser.h"

#include "midi/ShortMessages.h"

#include <cstddef>

namespace velcadi::midi {

namespace {

constexpr std::uint8_t FirstStatusByte = 0x80;
constexpr std::uint8_t FirstSystemByte = 0xF0;
constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::uint8_t FirstRealTimeByte = 0xF8;
constexpr std::size_t NoRun = static_cast<std::size_t>(-1);

constexpr DWORD Pack(std::uint8_t status, std::uint8_t first = 0, std::uint8_t second = 0) {
    return DWORD{status} | DWORD{first} << 8 | DWORD{second} << 16;
}

} // namespace

void InputParser::Reset() {
    status_ = 0;
    runningStatus_ = false;
    needed_ = count_ = 0;
    inSysEx_ = false;
}

void InputParser::Feed(std::span<const std::uint8_t> bytes, Sink& sink) {
    // SysEx bytes go to the sink in runs, cut only where another event comes
    // between them. A sink may reset the parser: state is read again after
    // every call out.
    std::size_t runStart = NoRun;
    const auto flushRun = [&](std::size_t end) {
        if (runStart != NoRun && end > runStart)
            sink.SysExBytes(bytes.subspan(runStart, end - runStart));
        runStart = NoRun;
    };

    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte >= FirstRealTimeByte) {
            flushRun(i);
            sink.ShortMessage(Pack(byte));
            continue;
        }
        if (inSysEx_) {
            if (byte < FirstStatusByte || byte == SysExEnd) {
                if (runStart == NoRun)
                    runStart = i;
                if (byte == SysExEnd) {
                    flushRun(i + 1);
                    inSysEx_ = false;
                    sink.SysExEnd(false);
                }
                continue;
            }
            // Another message cuts the SysEx off.
            flushRun(i);
            inSysEx_ = false;
            sink.SysExEnd(true);
        }
        if (byte == SysExStart) {
            inSysEx_ = true;
            status_ = 0;
            runningStatus_ = false;
            runStart = i;
            continue;
        }
        if (byte >= FirstStatusByte)
            Status(byte, sink);
        else
            Data(byte, sink);
    }
    flushRun(bytes.size()); // the SysEx goes on in the next piece
}

void InputParser::Status(std::uint8_t byte, Sink& sink) {
    count_ = 0;
    status_ = 0;
    // Channel messages start running status; system common messages end it.
    runningStatus_ = byte < FirstSystemByte;
    const int data = DataBytesAfter(byte);
    if (data < 0)
        return; // F4, F5 (undefined) and a stray F7
    if (data == 0) {
        sink.ShortMessage(Pack(byte)); // the tune request
        return;
    }
    status_ = byte;
    needed_ = data;
}

void InputParser::Data(std::uint8_t byte, Sink& sink) {
    if (status_ == 0)
        return; // no message to belong to
    data_[count_++] = byte;
    if (count_ < needed_)
        return;
    const std::uint8_t status = status_;
    count_ = 0;
    if (!runningStatus_)
        status_ = 0;
    sink.ShortMessage(Pack(status, data_[0], needed_ == 2 ? data_[1] : std::uint8_t{0}));
}

} // namespace velcadi::midi
