/*
 * Fills queued headers front first; every way out of the queue runs through PopDone, which marks
 * the header done. The queue holds bare pointers, so a header must stay alive until it is
 * returned.
 */
#include "midi/detail/SysExBufferQueue.h"

#include "midi/detail/HeaderFlags.h"

#include <algorithm>
#include <cstring>

namespace velcadi::midi {

void SysExBufferQueue::Add(MIDIHDR& header) {
    header.dwBytesRecorded = 0;
    queue_.push_back(&header);
}

bool SysExBufferQueue::Contains(const MIDIHDR& header) const {
    return std::find(queue_.begin(), queue_.end(), &header) != queue_.end();
}

MIDIHDR* SysExBufferQueue::PopDone() {
    MIDIHDR* header = queue_.front();
    queue_.pop_front();
    MarkDone(*header); // last: the count is written before the owner can see it done
    return header;
}

// Stops at the end of the front buffer: with 10 bytes of room and 25 given, consumed is 10 and
// full is set, and the caller passes the other 15 again. With no buffer queued, all bytes count as
// consumed, so such a loop still ends.
SysExBufferQueue::WriteResult SysExBufferQueue::Write(std::span<const std::uint8_t> bytes) {
    if (queue_.empty())
        return {.consumed = bytes.size(), .dropped = bytes.size()};
    MIDIHDR& header = *queue_.front();
    const std::size_t room = header.dwBufferLength - header.dwBytesRecorded;
    const std::size_t count = std::min(room, bytes.size());
    std::memcpy(header.lpData + header.dwBytesRecorded, bytes.data(), count);
    header.dwBytesRecorded += static_cast<DWORD>(count);
    WriteResult result{.consumed = count};
    if (header.dwBytesRecorded == header.dwBufferLength)
        result.full = PopDone();
    return result;
}

// A front buffer with nothing recorded stays queued for the next message.
MIDIHDR* SysExBufferQueue::End() {
    if (queue_.empty() || queue_.front()->dwBytesRecorded == 0)
        return nullptr;
    return PopDone();
}

std::vector<MIDIHDR*> SysExBufferQueue::TakeAll() {
    std::vector<MIDIHDR*> taken;
    TakeAll(taken);
    return taken;
}

void SysExBufferQueue::TakeAll(std::vector<MIDIHDR*>& taken) {
    taken.reserve(taken.size() + queue_.size());
    while (!queue_.empty())
        taken.push_back(PopDone());
}

} // namespace velcadi::midi
