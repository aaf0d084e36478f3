#pragma once

// A verify as the window makes it: the dump it sent, the device's read-back
// judged against it byte for byte, and a damaged read-back asked for again,
// as velcadi-cli's verify does, up to Attempts times in all. Window thread.

#include "app/DumpDiff.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

class TDumpVerify {
public:
    static constexpr int Attempts = 3;

    enum class TStep {
        Same,     // the device holds exactly the dump sent
        Differs,  // it holds another: First and Count say where and how much
        AskAgain, // the read-back was damaged: ask for it again
        GiveUp,   // damaged Attempts times
    };
    struct TJudgement {
        TStep step = TStep::Same;
        std::size_t first = 0;
        std::size_t count = 0;
    };

    // A verify of Sent (its copy is kept) begins; its send goes out next.
    void Begin(std::span<const char> sent);
    // Its send has gone: the read-back is asked for now.
    void Sent() { sending_ = false; }
    bool Active() const { return active_; }
    // Between Begin and the send's end.
    bool Sending() const { return active_ && sending_; }

    // A whole read-back came: the verify has ended.
    TJudgement Judge(std::span<const char> readBack);
    // The read-back came damaged: ask again, or give up (the verify has ended).
    TJudgement Damaged();
    // Ends it without a judgement (no reply, a port lost, the send failed).
    void End() { active_ = false; }

    // The dump sent, and the last whole read-back (kept after the end for a
    // compare view); empty before the first.
    const std::vector<char>& SentDump() const { return sent_; }
    const std::optional<std::vector<char>>& ReadBack() const { return readBack_; }

private:
    std::vector<char> sent_;
    std::optional<std::vector<char>> readBack_;
    int attempt_ = 0;
    bool active_ = false;
    bool sending_ = false;
};
