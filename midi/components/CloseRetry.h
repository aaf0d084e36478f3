#pragma once

#include "midi/mmsystem.h"

#include <chrono>
#include <thread>

namespace velcadi::midi {

// Calls `close` until it answers something other than MIDIERR_STILLPLAYING,
// pausing between tries, or until `giveUpAfter` has passed; returns the last answer.
template <class Close>
MMRESULT CloseRetryingWhileStillPlaying(Close close, std::chrono::milliseconds pause,
                                        std::chrono::milliseconds giveUpAfter) {
    const auto deadline = std::chrono::steady_clock::now() + giveUpAfter;
    MMRESULT result = close();
    while (result == MIDIERR_STILLPLAYING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        result = close();
    }
    return result;
}

} // namespace velcadi::midi
