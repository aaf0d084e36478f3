#pragma once

// The wake-up for threads that wait for a header to be marked done, so that a
// sender sleeps until its block is through instead of looking again and again.
// The signal carries no header: a waiter checks its own header's flags, and
// the signal never touches a header, which its owner may free once it is done.

#include <chrono>
#include <functional>

namespace velcadi::midi {

// Any thread but a real-time one: called after a header has been marked done.
void SignalHeaderDone();

// Any thread: waits until `done()` holds or `deadline` has passed; returns
// `done()`. `done` is called with the signal's lock held, so it must only
// read (a header's flags), with sequentially consistent loads (the default):
// SignalHeaderDone skips the wake-up when nobody waits, which is sound only
// then.
bool WaitHeaderDone(const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline);

} // namespace velcadi::midi
