#pragma once

// Changes of a header's flags word. The word is polled on another thread, so
// each change is one atomic step: a poller never sees a header done and still
// queued. Once a header is marked done its owner may free it: touch nothing
// of it afterwards.

#include "midi/mmsystem.h"

namespace velcadi::midi {

inline bool HasFlag(const MIDIHDR& header, DWORD flag) {
    return (header.dwFlags.load() & flag) != 0;
}

inline void MarkQueued(MIDIHDR& header) {
    DWORD flags = header.dwFlags.load();
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~MHDR_DONE) | MHDR_INQUEUE)) {
    }
}

inline void MarkDone(MIDIHDR& header) {
    DWORD flags = header.dwFlags.load();
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~MHDR_INQUEUE) | MHDR_DONE)) {
    }
}

} // namespace velcadi::midi
