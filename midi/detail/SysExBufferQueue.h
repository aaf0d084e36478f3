#pragma once

// The buffers an application has queued at an input device, filled by the
// SysEx bytes that arrive. Bytes go into the oldest buffer; it goes back to
// the application when it is full or when the SysEx has ended in it, and the
// next message starts in the next buffer. Bytes that find no buffer are
// dropped and counted.
//
// Pure: the caller guards it and hands returned headers back itself, outside
// its lock (the application may queue them again at once).

#include "midi/mmsystem.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace velcadi::midi {

class SysExBufferQueue {
public:
    struct WriteResult {
        std::size_t consumed = 0; // bytes taken, stored or dropped
        std::size_t dropped = 0;  // of them, bytes that found no buffer
        MIDIHDR* full = nullptr;  // a buffer that filled up: marked done, no longer queued
    };

    // Appends `header`, already marked queued, with nothing recorded.
    void Add(MIDIHDR& header);

    // Stores bytes until the oldest buffer fills up. Call again with the rest.
    WriteResult Write(std::span<const std::uint8_t> bytes);

    // The SysEx has ended: the buffer it ended in, if any, marked done.
    MIDIHDR* End();

    // Every queued buffer, oldest first, each marked done with what it holds.
    std::vector<MIDIHDR*> TakeAll();
    // The same, appended to `taken`: a caller that keeps its vector allocates
    // nothing for a reset.
    void TakeAll(std::vector<MIDIHDR*>& taken);

    bool Empty() const { return queue_.empty(); }
    std::size_t Size() const { return queue_.size(); }
    bool Contains(const MIDIHDR& header) const;

private:
    MIDIHDR* PopDone();

    std::deque<MIDIHDR*> queue_;
};

} // namespace velcadi::midi
