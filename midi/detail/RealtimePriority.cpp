/*
 * Keeps the latest timer thread's priority in one process-wide atomic, read and written without a
 * lock.
 */
#include "midi/detail/RealtimePriority.h"

#include <atomic>

namespace velcadi::midi {

namespace {

std::atomic<int> lastTimerPriority{-1};

} // namespace

int LastTimerPriority() {
    return lastTimerPriority.load();
}

void NoteTimerPriority(int priority) {
    lastTimerPriority.store(priority);
}

} // namespace velcadi::midi
