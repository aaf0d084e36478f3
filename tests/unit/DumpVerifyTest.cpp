// The window's verify: the read-back judged against the dump sent, and a
// damaged one asked for again, three times in all.

#include "app/DumpVerify.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The span only borrows the string, and a string made from a literal in the call dies at the end
// of that statement, so keep no such span in a variable.
std::span<const char> Of(const std::string& text) {
    return {text.data(), text.size()};
}

TEST(DumpVerify, JudgesTheReadBackAgainstTheDumpSent) {
    TDumpVerify verify;
    verify.Begin(Of("abcdefgh"));
    EXPECT_TRUE(verify.Sending());
    verify.Sent();
    EXPECT_TRUE(verify.Active());
    EXPECT_FALSE(verify.Sending());
    EXPECT_EQ(verify.Judge(Of("abcdefgh")).step, TDumpVerify::TStep::Same);
    EXPECT_FALSE(verify.Active());

    verify.Begin(Of("abcdefgh"));
    // Position by position, c became X at 2, f became Y at 5 and g became Y at 6, while h at 7 is
    // missing: the first difference is 2 and the count 4.
    const TDumpVerify::TJudgement judged = verify.Judge(Of("abXdeYY"));
    EXPECT_EQ(judged.step, TDumpVerify::TStep::Differs);
    EXPECT_EQ(judged.first, 2u);
    EXPECT_EQ(judged.count, 4u) << "two changed, one too few";
    EXPECT_EQ(std::string(verify.ReadBack()->begin(), verify.ReadBack()->end()), "abXdeYY");
}

TEST(DumpVerify, ADamagedReadBackIsAskedForAgainThreeTimesInAll) {
    TDumpVerify verify;
    verify.Begin(Of("abc"));
    verify.Sent();
    // The first read-back counts as one of the three, so only two damaged ones lead to another
    // request.
    EXPECT_EQ(verify.Damaged().step, TDumpVerify::TStep::AskAgain);
    EXPECT_EQ(verify.Damaged().step, TDumpVerify::TStep::AskAgain);
    EXPECT_TRUE(verify.Active());
    EXPECT_EQ(verify.Damaged().step, TDumpVerify::TStep::GiveUp);
    EXPECT_FALSE(verify.Active());

    verify.Begin(Of("abc")); // a new verify counts afresh
    EXPECT_EQ(verify.Damaged().step, TDumpVerify::TStep::AskAgain);
}

} // namespace
