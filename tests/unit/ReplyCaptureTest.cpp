// The one damage rule both programs judge a dump by, and which dump is the
// reply, as a table of what the input hands over: blocks with the damage
// count read as each arrives, the request (Arm, for a Belmic), a wait that
// ran out (Drop), a closed input (Reset).

#include "app/ReplyCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<char>;

// F0 00 00 7E 43 02, Data data bytes, F7: a Belmic dump.
TBytes Dump(int Data) {
    TBytes Result{'\xF0', 0x00, 0x00, 0x7E, 0x43, 0x02};
    for (int I = 0; I < Data; ++I)
        Result.push_back(static_cast<char>(I % 0x80));
    Result.push_back('\xF7');
    return Result;
}

const TBytes Whole = Dump(250);
const TBytes Head(Whole.begin(), Whole.begin() + 128);
const TBytes Tail(Whole.begin() + 128, Whole.end());
// A device message that starts no capture (the announcement, command 0x0F).
const TBytes Announcement{'\xF0', 0x00, 0x00, 0x7E, 0x43, 0x0F, '\xF7'};
// Whole with another model byte.
TBytes OfModel(char Model) {
    TBytes Result = Whole;
    Result[4] = Model;
    return Result;
}
const TBytes CorsimDump = OfModel(0x44);
constexpr unsigned char Belmic = 0x43;

struct TStep {
    enum { Block, Arm, Drop, Reset } kind;
    DWORD damage = 0; // the input's count with the block, or at Arm
    TBytes bytes;
};

TStep Block(const TBytes& Bytes, DWORD Damage) {
    return {TStep::Block, Damage, Bytes};
}
TStep Arm(DWORD Damage) {
    return {TStep::Arm, Damage, {}};
}
const TStep Drop{TStep::Drop, 0, {}};
const TStep Reset{TStep::Reset, 0, {}};

struct TCase {
    std::string name;
    std::vector<TStep> steps;
    // What the last block says.
    bool done;
    bool damaged;
    bool endsReply;
};

void PrintTo(const TCase& Case, std::ostream* Out) {
    *Out << Case.name;
}

class ReplyCaptureTest : public testing::TestWithParam<TCase> {
protected:
    std::array<char, SysexBufferSize> Buffer{};
    std::atomic<int> Count{-1};
    TReplyCapture Capture{std::span<char, SysexBufferSize>(Buffer), Count};
};

TEST_P(ReplyCaptureTest, JudgesTheDumpByTheDamageCountedFromJustBeforeItsFirstBlock) {
    TReplyBlock Last;
    for (const TStep& Step : GetParam().steps) {
        switch (Step.kind) {
        case TStep::Block:
            Last = Capture.Receive(Step.bytes.data(), static_cast<int>(Step.bytes.size()),
                                   Step.damage);
            break;
        case TStep::Arm:
            Capture.Arm(Step.damage, Belmic);
            break;
        case TStep::Drop:
            Capture.Drop();
            break;
        case TStep::Reset:
            Capture.Reset();
            break;
        }
    }
    EXPECT_EQ(Last.report.done, GetParam().done);
    EXPECT_EQ(Last.damaged, GetParam().damaged);
    EXPECT_EQ(Last.endsReply, GetParam().endsReply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCaptureTest,
    testing::Values(
        TCase{"AWholeReply", {Arm(0), Block(Head, 0), Block(Tail, 0)}, true, false, true},
        TCase{"DamageInTheMiddle", {Arm(0), Block(Head, 0), Block(Tail, 1)}, true, true, true},
        // Counted before the bytes it touched: the first block may be the damaged one.
        TCase{"DamageBeforeTheFirstBlock",
              {Arm(0), Block(Head, 1), Block(Tail, 1)},
              true,
              true,
              true},
        TCase{
            "DamageBeforeTheRequest", {Arm(3), Block(Head, 3), Block(Tail, 3)}, true, false, true},
        // A later message's damage (a SysEx a note-on cut off) comes after the
        // dump's last block: the dump was judged whole then.
        TCase{"DamageAfterTheDump", {Arm(0), Block(Whole, 0)}, true, false, true},
        // A dump nobody asked for is judged from the block before it.
        TCase{"UnaskedAfterADamagedMessage",
              {Block(Announcement, 2), Block(Head, 2), Block(Tail, 2)},
              true,
              false,
              false},
        TCase{"UnaskedDamagedSinceTheBlockBefore",
              {Block(Announcement, 2), Block(Head, 3), Block(Tail, 3)},
              true,
              true,
              false},
        // A dump under way when the request went out is not its reply.
        TCase{
            "BegunBeforeTheRequest", {Block(Head, 0), Arm(0), Block(Tail, 0)}, true, false, false},
        TCase{"OpenAcrossAClosedInput", {Block(Head, 0), Reset, Block(Tail, 0)}, true, true, false},
        TCase{"DroppedAfterTheWait",
              {Arm(0), Block(Head, 0), Drop, Block(Tail, 0)},
              false,
              false,
              false},
        // Another model's dump is taken as the window takes any dump, but it
        // is not the reply; the requested model's after it is.
        TCase{"AnotherModelsDump", {Arm(0), Block(CorsimDump, 0)}, true, false, false},
        TCase{"TheRequestedModelsAfterAnothers",
              {Arm(0), Block(CorsimDump, 0), Block(Whole, 0)},
              true,
              false,
              true}),
    [](const testing::TestParamInfo<TCase>& Info) { return Info.param.name; });

class ReplyCapture : public testing::Test {
protected:
    TReplyBlock Receive(const TBytes& Bytes) {
        return Capture.Receive(Bytes.data(), static_cast<int>(Bytes.size()), 0);
    }

    std::array<char, SysexBufferSize> Buffer{};
    std::atomic<int> Count{-1};
    TReplyCapture Capture{std::span<char, SysexBufferSize>(Buffer), Count};
};

// A reply that never came whole was damaged if anything was counted since the
// request, or if it began and was cut off; silence is not damage.
TEST_F(ReplyCapture, AReplyThatNeverEndedIsDamagedWhenCountedOrCutOff) {
    Capture.Arm(4, Belmic);
    EXPECT_FALSE(Capture.ReplyDamaged(4));
    EXPECT_TRUE(Capture.ReplyDamaged(5));
    (void)Receive(CorsimDump);
    EXPECT_FALSE(Capture.ReplyDamaged(4)) << "another model's dump is not the reply";
    (void)Receive(Head);
    EXPECT_TRUE(Capture.ReplyDamaged(4));
}

// Only the reply's own blocks keep a wait going; another device's messages
// and other models' are beside it while the request waits (the requested
// model's own news are not), and nothing is once the reply has ended.
TEST_F(ReplyCapture, OnlyTheReplysBlocksAreOfIt) {
    TBytes Foreign = Whole;
    Foreign[1] = 0x41;
    Capture.Arm(0, Belmic);
    struct TExpected {
        const TBytes* bytes;
        bool ofReply, besideReply;
    };
    for (const TExpected& Step :
         {TExpected{&Foreign, false, true}, TExpected{&Announcement, false, false},
          TExpected{&CorsimDump, false, true}, TExpected{&Head, true, false},
          TExpected{&Announcement, false, false}, TExpected{&Foreign, false, true},
          TExpected{&Tail, true, false}, TExpected{&Foreign, false, false}}) {
        const TReplyBlock Block = Receive(*Step.bytes);
        EXPECT_EQ(Block.ofReply, Step.ofReply);
        EXPECT_EQ(Block.besideReply, Step.besideReply);
    }
}

} // namespace
