#pragma once

// Changes of a header's flags word. The word is read on another thread, so
// each change is one atomic step: a reader never sees a header done and still
// queued; marking one done wakes the threads waiting for one. Once a header is marked done its
// owner may free it: touch nothing of it afterwards.

#include "midi/detail/HeaderDoneSignal.h"
#include "midi/mmsystem.h"

namespace velcadi::midi {

inline bool HasFlag(const MIDIHDR& header, DWORD flag) {
    return (header.dwFlags.load() & flag) != 0;
}

inline void MarkQueued(MIDIHDR& header) {
    DWORD flags = header.dwFlags.load();
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~(MHDR_DONE | MHDR_GIVENUP)) |
                                                            MHDR_INQUEUE)) {
    }
}

inline void MarkDone(MIDIHDR& header) {
    DWORD flags = header.dwFlags.load();
    while (!header.dwFlags.compare_exchange_weak(flags, (flags & ~MHDR_INQUEUE) | MHDR_DONE)) {
    }
    SignalHeaderDone(); // touches nothing of the header
}

// A header the services can use: it describes a block of at least one byte.
inline bool ValidHeader(const MIDIHDR* header, UINT size) {
    return header && size >= sizeof(MIDIHDR) && header->lpData && header->dwBufferLength > 0;
}

// The prepare and unprepare steps, the same for input and output once the
// handle has been checked.
inline MMRESULT PrepareHeader(MIDIHDR* header, UINT size) {
    if (!ValidHeader(header, size))
        return MMSYSERR_INVALPARAM;
    header->dwFlags.fetch_or(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

inline MMRESULT UnprepareHeader(MIDIHDR* header, UINT size) {
    if (!header || size < sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    if (HasFlag(*header, MHDR_INQUEUE))
        return MIDIERR_STILLPLAYING;
    header->dwFlags.fetch_and(~MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// Whether a header may be handed to a device: prepared and not queued yet.
inline MMRESULT CheckQueueable(const MIDIHDR* header, UINT size) {
    if (!ValidHeader(header, size))
        return MMSYSERR_INVALPARAM;
    if (!HasFlag(*header, MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    if (HasFlag(*header, MHDR_INQUEUE))
        return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

} // namespace velcadi::midi
