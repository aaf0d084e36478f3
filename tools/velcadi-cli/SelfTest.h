#pragma once

// velcadi-cli selftest: SysEx messages of growing sizes sent round a
// loopback (an interface's output cabled back to its input) as one block and
// paced, each judged as it comes back, and the fastest pace that came back
// exact every time.

#include "tools/velcadi-cli/InterruptWatch.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

class TMidiIn;
class TMidiOut;

struct TSelfTestPlan {
    // Paced rounds, in bytes a second, after the round of sends as one block.
    std::vector<int> speeds{1000, 300, 100};
    // No message is longer.
    std::size_t maxSize = 32999;
    // A paced round's messages are no longer than this: a device's dump, which
    // is what a paced send is for (a paced 32999 bytes takes minutes).
    std::size_t maxPacedSize = 2055;
    // How long a message may take to come back after it has gone, beside its
    // time on a MIDI cable.
    std::chrono::milliseconds grace{2000};
};

// Main thread: Out and In are closed; OpenPorts opens them once In's SysEx
// event is the test's, and gives an exit status when it could not. Writes a
// line for each message to Report, and the verdict; the exit status (TExitCode).
int TestLoopback(TMidiOut& out, TMidiIn& in, const TSelfTestPlan& plan, TInterruptWatch& watch,
                 std::ostream& report, const std::function<std::optional<int>()>& openPorts);
