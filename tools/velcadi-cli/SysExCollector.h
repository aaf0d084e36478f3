#pragma once

// Collects whole SysEx messages from an input port: the blocks of each, from
// its F0 to its F7, joined. A message that another's F0 cuts off, or that is
// still open when a wait runs out, is handed over as far as it came.

#include "midi/mmsystem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

class TMidiIn;

class TSysExCollector {
public:
    using TClock = std::chrono::steady_clock;

    // Binds In's SysEx event; In must be closed. The collector closes In when
    // it goes, so that no block reaches it afterwards.
    explicit TSysExCollector(TMidiIn& in);
    ~TSysExCollector();
    TSysExCollector(const TSysExCollector&) = delete;
    TSysExCollector& operator=(const TSysExCollector&) = delete;

    // Main thread: forgets what came so far.
    void Clear();
    // Main thread: the next message, waiting until Deadline for it to end;
    // one still open then, as far as it came; empty when nothing came.
    std::optional<std::vector<char>> Next(TClock::time_point deadline);

private:
    // Input thread: one block.
    void Receive(const char* data, int size);

    TMidiIn& in_;
    std::mutex lock_; // what follows
    std::condition_variable changed_;
    std::deque<std::vector<char>> done_;
    std::vector<char> open_;
    bool inMessage_ = false;
};
