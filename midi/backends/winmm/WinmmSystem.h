#pragma once

// The system's MIDI devices through winmm.dll, in terms that need neither
// Windows' <mmsystem.h> nor this project's midi/mmsystem.h: the two declare
// the same names and cannot meet in one source file. WinmmSystem.cpp, the
// one file that includes Windows' header, implements this; WinmmBackend.cpp
// offers it to the services.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velcadi::midi::winmm {

// winmm's result codes, which the services' codes follow: 0 is success.
using Result = std::uint32_t;

// Any thread: the devices' names in UTF-8, in winmm's device order.
std::vector<std::string> OutputNames();
std::vector<std::string> InputNames();

// One open output device. Destroying it drops what is still queued and closes it.
class Output {
public:
    virtual ~Output() = default;
    // One short message of 1 to 3 bytes.
    virtual Result SendShort(std::span<const std::uint8_t> message) = 0;
    // Queues a block; `done` comes on the port's own thread once winmm has put
    // it out (true) or a reset gave it up (false). The bytes stay the
    // caller's until then. Not called when the result is non-zero.
    virtual Result SendLong(std::span<const std::uint8_t> bytes,
                            std::function<void(bool sent)> done) = 0;
    // Gives up every queued block; returns once their `done` calls are made.
    virtual void Reset() = 0;
    // Whether winmm said the device is no longer there.
    virtual bool Gone() const = 0;
};

// Where the bytes of one open input device go, in the order they came, on the
// port's own thread: short messages whole, SysEx in the pieces its buffers took.
struct InputEvents {
    std::function<void(std::span<const std::uint8_t>)> bytes;
    std::function<void()> damaged; // winmm reported a bad or cut-off message
};

// One open, started input device. Destroying it stops and closes it; once the
// destructor has returned no event comes.
class Input {
public:
    virtual ~Input() = default;
    virtual bool Gone() const = 0;
};

// Null with `result` set when winmm refuses.
std::unique_ptr<Output> OpenOutput(unsigned index, Result& result);
std::unique_ptr<Input> OpenInput(unsigned index, InputEvents events, Result& result);

} // namespace velcadi::midi::winmm
