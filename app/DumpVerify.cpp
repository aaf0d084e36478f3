/*
 * Keeps a copy of the dump sent, compares a whole read-back with it, and counts the damaged ones.
 */
#include "app/DumpVerify.h"

void TDumpVerify::Begin(std::span<const char> sent) {
    sent_.assign(sent.begin(), sent.end());
    attempt_ = 1;
    active_ = true;
    sending_ = true;
}

TDumpVerify::TJudgement TDumpVerify::Judge(std::span<const char> readBack) {
    active_ = false;
    readBack_.emplace(readBack.begin(), readBack.end());
    const TDumpDiff diff(sent_, *readBack_);
    if (diff.Same())
        return {TStep::Same, 0, 0};
    return {TStep::Differs, *diff.First(), diff.Count()};
}

TDumpVerify::TJudgement TDumpVerify::Damaged() {
    // With Attempts at 3, two damaged read-backs raise attempt_ to 2 and 3; the third ends the
    // verify.
    if (attempt_ >= Attempts) {
        active_ = false;
        return {TStep::GiveUp, 0, 0};
    }
    ++attempt_;
    return {TStep::AskAgain, 0, 0};
}
