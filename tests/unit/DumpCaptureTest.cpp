#include "app/DumpCapture.h"

#include "app/DeviceModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<char>;

// Takes ints because 0xF0 in a braced list of char would be a narrowing error where char is
// signed.
TBytes Bytes(std::initializer_list<int> Values) {
    TBytes Result;
    for (int V : Values)
        Result.push_back(static_cast<char>(V));
    return Result;
}

// F0 00 00 7E Model Command, then Data data bytes, then F7.
TBytes Message(int Model, int Command, int Data = 0) {
    // The whole message is Data + 7 bytes: six of header and the closing F7. The data wraps at
    // 0x80, so no byte before the last can be taken for an end.
    TBytes Result = Bytes({0xF0, 0x00, 0x00, 0x7E, Model, Command});
    for (int I = 0; I < Data; ++I)
        Result.push_back(static_cast<char>(I % 0x80));
    Result.push_back(static_cast<char>(0xF7));
    return Result;
}

// Blocks of at most 128 bytes, as the input port hands a message over.
std::vector<TBytes> Blocks(const TBytes& Message, std::size_t Size = 128) {
    std::vector<TBytes> Result;
    // The last block takes what is left: 2055 bytes make 16 blocks of 128 and one of 7.
    for (std::size_t At = 0; At < Message.size(); At += Size)
        Result.emplace_back(Message.begin() + static_cast<long>(At),
                            Message.begin() +
                                static_cast<long>(std::min(At + Size, Message.size())));
    return Result;
}

constexpr char Untouched = 0x55;

class DumpCaptureTest : public testing::Test {
protected:
    DumpCaptureTest() { Buffer.fill(Untouched); }

    TCaptureReport Feed(const TBytes& Block) {
        return Capture.Receive(Block.data(), static_cast<int>(Block.size()));
    }
    // Feeds every block; the reports in order.
    std::vector<TCaptureReport> Feed(const std::vector<TBytes>& Pieces) {
        std::vector<TCaptureReport> Reports;
        for (const TBytes& Block : Pieces)
            Reports.push_back(Feed(Block));
        return Reports;
    }
    static void ExpectNothing(const TCaptureReport& Report) {
        EXPECT_FALSE(Report.modelRow);
        EXPECT_EQ(Report.news, TCaptureNews::None);
        EXPECT_FALSE(Report.count);
        EXPECT_FALSE(Report.done);
        EXPECT_TRUE(Report.dump.empty());
    }
    TBytes Captured(std::size_t Length) const {
        return TBytes(Buffer.begin(), Buffer.begin() + static_cast<long>(Length));
    }

    std::array<char, SysexBufferSize> Buffer{};
    std::atomic<int> Count{0};
    // Capture works on Buffer and Count, so they are declared first and outlive it.
    TDumpCapture Capture{Buffer, Count};
};

TEST_F(DumpCaptureTest, ADumpIsCapturedBlockByBlockAndHandedOverWhenItsEndArrives) {
    const TBytes Dump = Message(0x43, 0x02, 2048);
    const std::vector<TCaptureReport> Reports = Feed(Blocks(Dump));
    ASSERT_EQ(Reports.size(), 17u);

    EXPECT_EQ(Reports[0].modelRow, Belmic);
    EXPECT_EQ(Reports[0].news, TCaptureNews::Receiving);
    for (std::size_t I = 0; I < Reports.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Reports[I].count, std::min<int>(static_cast<int>(I + 1) * 128, 2055));
        EXPECT_EQ(Reports[I].done, I == 16);
        if (I > 0) {
            EXPECT_FALSE(Reports[I].modelRow);
            EXPECT_EQ(Reports[I].news, TCaptureNews::None);
        }
    }
    EXPECT_EQ(Reports[16].dump.data(), Buffer.data());
    EXPECT_EQ(Reports[16].dump.size(), Buffer.size());
    EXPECT_EQ(Captured(Dump.size()), Dump);
    EXPECT_EQ(Count, -1);
    EXPECT_FALSE(Capture.Open());
}

TEST_F(DumpCaptureTest, MessageStartsShowTheirModelAndStatus) {
    struct TCase {
        int Model, Command;
        std::optional<int> Row;
        TCaptureNews News;
    };
    const TCase Cases[] = {
        {0x42, 0x01, Arvane, TCaptureNews::DumpRequested},
        {0x44, 0x08, Corsim, TCaptureNews::BankDumpRequested},
        {0x45, 0x0F, Dalvex, TCaptureNews::Detected},
        {0x43, 0x02, Belmic, TCaptureNews::Receiving},
        // A model byte that names no model is no device's: it selects no row.
        {0x41, 0x01, std::nullopt, TCaptureNews::Foreign},
        {0x7E, 0x02, std::nullopt, TCaptureNews::Foreign},
        {0x10, 0x02, std::nullopt, TCaptureNews::Foreign},
        // Commands outside the table are not ours to show.
        {0x43, 0x03, std::nullopt, TCaptureNews::None},
        {0x43, 0x7F, std::nullopt, TCaptureNews::None},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << Case.Model << " " << Case.Command);
        const TCaptureReport Report = Feed(Message(Case.Model, Case.Command));
        EXPECT_EQ(Report.modelRow, Case.Row);
        EXPECT_EQ(Report.news, Case.News);
    }
}

// Another maker's messages, whatever their command byte, and however short:
// none is captured or selects a row, and a capture open meanwhile goes on.
TEST_F(DumpCaptureTest, AnotherMakersMessagesAreForeignAndLeaveTheCaptureAlone) {
    const TBytes Dump = Message(0x43, 0x02, 300);
    const std::vector<TBytes> Pieces = Blocks(Dump);
    Feed(Pieces[0]);
    const TBytes Foreign[] = {
        {'\xF0', 0x41, 0x10, 0x42, 0x43, 0x02, 0x11, '\xF7'},
        {'\xF0', 0x00, 0x00, 0x7F, 0x43, 0x02, '\xF7'},
        {'\xF0', 0x7E, 0x7F, 0x06, 0x01, '\xF7'},
        {'\xF0', 0x41, '\xF7'},
    };
    for (const TBytes& Message : Foreign) {
        const TCaptureReport Report = Feed(Message);
        EXPECT_EQ(Report.news, TCaptureNews::Foreign);
        EXPECT_FALSE(Report.modelRow);
        EXPECT_FALSE(Report.count);
        EXPECT_FALSE(Report.done);
    }
    // A start too short to have a model byte, of the family so far: nothing to say.
    EXPECT_EQ(Feed(TBytes{'\xF0', 0x00, 0x00, 0x7E}).news, TCaptureNews::None);

    const std::vector<TCaptureReport> Rest =
        Feed(std::vector<TBytes>(Pieces.begin() + 1, Pieces.end()));
    ASSERT_TRUE(Rest.back().done);
    EXPECT_TRUE(std::equal(Dump.begin(), Dump.end(), Rest.back().dump.begin()));
}

// 0x01, 0x08, 0x0F and unknown commands are never captured: they neither
// finish a capture nor bring an old one back over the current dump.
TEST_F(DumpCaptureTest, OnlyDumpsAreCaptured) {
    Feed(Blocks(Message(0x43, 0x02, 300)));
    ASSERT_EQ(Count, -1);
    // Wiping the finished dump makes any later write to the buffer visible.
    Buffer.fill(Untouched);

    for (int Command : {0x01, 0x08, 0x0F, 0x03}) {
        SCOPED_TRACE(Command);
        const TCaptureReport Report = Feed(Message(0x44, Command));
        EXPECT_FALSE(Report.count);
        EXPECT_FALSE(Report.done);
        EXPECT_TRUE(Report.dump.empty());
        EXPECT_EQ(Count, -1);
    }
    EXPECT_TRUE(std::all_of(Buffer.begin(), Buffer.end(), [](char C) { return C == Untouched; }));
}

TEST_F(DumpCaptureTest, RequestsAndAnnouncementsLeaveAnOpenCaptureGoingOn) {
    const TBytes Dump = Message(0x43, 0x02, 300);
    const std::vector<TBytes> Pieces = Blocks(Dump);
    // The dump is 307 bytes in blocks of 128, 128 and 51; only the first goes in, so the capture
    // stays open at 128.
    Feed(Pieces[0]);
    for (int Command : {0x01, 0x08, 0x0F, 0x03})
        EXPECT_FALSE(Feed(Message(0x44, Command)).count) << Command;
    EXPECT_EQ(Count, 128);

    // 256 is exactly two blocks, so none of the 7-byte messages in between was added.
    const TCaptureReport Second = Feed(Pieces[1]);
    EXPECT_EQ(Second.count, 256);
    EXPECT_TRUE(Feed(Pieces[2]).done);
    EXPECT_EQ(Captured(Dump.size()), Dump);
}

TEST_F(DumpCaptureTest, ANewDumpDiscardsTheOpenCapture) {
    Feed(Blocks(Message(0x42, 0x02, 300))[0]);
    const TBytes Dump = Message(0x45, 0x02, 200);
    const std::vector<TCaptureReport> Reports = Feed(Blocks(Dump));

    EXPECT_EQ(Reports[0].modelRow, Dalvex);
    // 128 rather than 256 shows that the new dump starts again at the front of the buffer instead
    // of following the 128 bytes of the old one.
    EXPECT_EQ(Reports[0].count, 128);
    EXPECT_EQ(Reports[1].count, 207);
    EXPECT_TRUE(Reports[1].done);
    EXPECT_EQ(Captured(Dump.size()), Dump);
}

TEST_F(DumpCaptureTest, BlocksWithNoCaptureOpenAreIgnored) {
    const std::vector<TBytes> Tail = {Bytes({0x01, 0x02, 0x03}), Bytes({0x04, 0xF7})};
    // Before any capture began: the rest of a dump whose start was missed.
    for (const TCaptureReport& Report : Feed(Tail))
        ExpectNothing(Report);
    EXPECT_EQ(Count, 0);

    // After one has finished.
    Feed(Blocks(Message(0x43, 0x02, 10)));
    for (const TCaptureReport& Report : Feed(Tail))
        ExpectNothing(Report);
    EXPECT_EQ(Count, -1);
    // The finished message has 10 + 7 = 17 bytes at indexes 0 to 16, so a tail added to it would
    // start here.
    EXPECT_EQ(Buffer[17], Untouched);
}

TEST_F(DumpCaptureTest, AMessageStartTooShortToNameACommandIsIgnored) {
    // The bytes after the block say "Belmic dump": they must not be read.
    const TBytes Memory = Message(0x43, 0x02, 4);
    // The command is the sixth byte, so sizes 0 to 5 all stop short of it.
    for (int Size = 0; Size < 6; ++Size) {
        SCOPED_TRACE(Size);
        ExpectNothing(Capture.Receive(Memory.data(), Size));
    }
    ExpectNothing(Capture.Receive(nullptr, 5));
    EXPECT_EQ(Count, 0);
    EXPECT_FALSE(Capture.Open());
}

// A capture may hold up to Capacity bytes; a message that would go past it
// is dropped whole, and nothing is written beyond.
TEST_F(DumpCaptureTest, AMessageTooLongForTheBufferIsAbandoned) {
    const TBytes Longest = Message(0x43, 0x02, TDumpCapture::Capacity - 7);
    ASSERT_EQ(Longest.size(), static_cast<std::size_t>(TDumpCapture::Capacity));
    const std::vector<TCaptureReport> Fits = Feed(Blocks(Longest));
    EXPECT_TRUE(Fits.back().done);
    EXPECT_EQ(Fits.back().count, TDumpCapture::Capacity);
    EXPECT_EQ(DumpLength(Buffer.data()), TDumpCapture::Capacity);

    Buffer.fill(Untouched);
    const TBytes TooLong = Message(0x44, 0x02, TDumpCapture::Capacity - 6);
    const std::vector<TCaptureReport> Reports = Feed(Blocks(TooLong));
    const TCaptureReport& Last = Reports.back();
    EXPECT_EQ(Last.news, TCaptureNews::TooLong);
    EXPECT_FALSE(Last.count);
    EXPECT_FALSE(Last.done);
    EXPECT_TRUE(Last.dump.empty());
    EXPECT_EQ(Count, -1);
    EXPECT_EQ(Buffer[SysexBufferSize - 1], Untouched);
    for (const TCaptureReport& Report : Reports)
        EXPECT_FALSE(Report.done);

    // What follows is the rest of the dropped message, not a capture.
    ExpectNothing(Feed(Bytes({0x01, 0xF7})));

    // One block larger than the buffer, at once.
    const TBytes Huge = Message(0x43, 0x02, SysexBufferSize);
    const TCaptureReport Report = Feed(Huge);
    EXPECT_EQ(Report.modelRow, Belmic);
    EXPECT_EQ(Report.news, TCaptureNews::TooLong);
    EXPECT_FALSE(Report.done);
    EXPECT_EQ(Buffer[SysexBufferSize - 1], Untouched);
}

} // namespace
