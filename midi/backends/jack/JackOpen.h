#pragma once

// The start of a connection, with a bound: libjack's open waits on the
// server's socket with none, so a server that stops answering would keep the
// program that connects, and its interrupt, waiting for ever.

#include "midi/backends/jack/JackHandles.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace velcadi::midi::jack {

// What an open given up on leaves behind: true until its thread has closed
// the client that libjack handed it late, or learned there was none.
using OpenLeftBehind = std::shared_ptr<const std::atomic<bool>>;

// Opens a client of a server that already runs, on a thread of its own, and
// waits for that at most `bound`. Past the bound it says so on stderr, sets
// `leftBehind` and returns no client: the thread closes the client it gets
// once libjack answers, or ends with the process.
// Called on the thread that connects.
ClientHandle OpenWithin(const std::string& name, std::chrono::milliseconds bound,
                        OpenLeftBehind& leftBehind);

// Any thread: opens begun and not yet over, waited for or given up on.
int OpensUnderway();

} // namespace velcadi::midi::jack
