#pragma once

// Splits the raw bytes that arrive at an input port into MIDI messages: short
// messages (running status included), runs of SysEx bytes and the ends of
// SysEx messages. System real-time bytes (F8 to FF) are messages of their own
// wherever they fall, inside a SysEx too, and do not break it. A SysEx ends at
// its F7 or at the next status byte that is not real-time; stray data bytes
// and a stray F7 are ignored.
//
// Pure: no threads, no buffers. Fed on one thread at a time.

#include "midi/mmsystem.h"

#include <cstdint>
#include <span>

namespace velcadi::midi {

class InputParser {
public:
    class Sink {
    public:
        // One short message packed as the input callback gets it: status in
        // bits 0-7, first data byte in 8-15, second in 16-23.
        virtual void ShortMessage(DWORD message) = 0;
        // Consecutive bytes of the SysEx in progress, in order: its F0 comes
        // first, its F7 last.
        virtual void SysExBytes(std::span<const std::uint8_t> bytes) = 0;
        // The SysEx in progress has ended: by its F7, or cut off by another
        // message's status byte (its F7 never came: bytes were lost).
        virtual void SysExEnd(bool cutOff) = 0;

    protected:
        ~Sink() = default;
    };

    void Feed(std::span<const std::uint8_t> bytes, Sink& sink);

    // Forgets the running status and any SysEx in progress.
    void Reset();

    bool InSysEx() const { return inSysEx_; }

private:
    void Status(std::uint8_t byte, Sink& sink);
    void Data(std::uint8_t byte, Sink& sink);

    std::uint8_t status_ = 0;    // the status that data bytes belong to; 0: none
    bool runningStatus_ = false; // whether status_ survives its message
    int needed_ = 0;             // data bytes of a message of status_
    int count_ = 0;              // data bytes collected so far
    std::uint8_t data_[2]{};
    bool inSysEx_ = false;
};

} // namespace velcadi::midi
