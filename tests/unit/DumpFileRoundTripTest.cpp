// Dump files as every platform writes and reads them: byte for byte, over an
// old file, under a name that is not ASCII. The POSIX file rules (permissions,
// links, FIFOs) are in DumpFileTest.cpp.

#include "app/DumpBuffers.h"
#include "app/DumpFile.h"

#include "tests/support/FolderFiles.h"

#include <array>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<char>;

// A SysEx message that holds every byte value a text mode would change or
// stop at: carriage returns, line feeds, 0x1A (end of file to a text reader).
TBytes EveryByteDump() {
    TBytes Bytes{static_cast<char>(0xF0)};
    for (int Value : {0x0D, 0x0A, 0x1A, 0x0A, 0x0D, 0x0D, 0x00, 0x1A})
        Bytes.push_back(static_cast<char>(Value));
    for (int Value = 0; Value < 0x80; ++Value)
        Bytes.push_back(static_cast<char>(Value));
    Bytes.push_back(static_cast<char>(0xF7));
    return Bytes;
}

class DumpFileRoundTripTest : public testing::Test {
protected:
    // A folder of this test's own: tests run side by side in processes whose
    // heaps may well be laid out alike.
    void SetUp() override {
        ASSERT_FALSE(Folder.Path().empty()) << "no temporary folder";
        Dir = Folder.Path();
    }

    // The UTF-8 path that the dump code takes.
    std::string Utf8PathOf(const fs::path& Name) const {
        const auto Text = (Dir / Name).u8string();
        return std::string(Text.begin(), Text.end());
    }

    velcadi::test::TempFolder Folder{"velcadi-roundtrip"};
    fs::path Dir;
    std::array<char, SysexBufferSize> Scratch{};
};

TEST_F(DumpFileRoundTripTest, EveryByteComesBackExactlyAndTheFileHoldsNothingMore) {
    const TBytes Dump = EveryByteDump();
    const std::string Path = Utf8PathOf("dump.syx");

    ASSERT_TRUE(WriteDumpFile(Path.c_str(), Dump).Ok());

    EXPECT_EQ(fs::file_size(Dir / "dump.syx"), Dump.size());
    const TDumpFileStatus Read = ReadDumpFile(Path.c_str(), Scratch);
    ASSERT_TRUE(Read.Ok()) << static_cast<int>(Read.result);
    ASSERT_EQ(Read.length, Dump.size());
    EXPECT_EQ(TBytes(Scratch.begin(), Scratch.begin() + static_cast<long>(Read.length)), Dump);
}

// A save over an old file (a backup saved again) replaces it whole and
// leaves no temporary file beside it.
TEST_F(DumpFileRoundTripTest, ASaveReplacesAnOldFileAgainAndAgain) {
    const std::string Path = Utf8PathOf("backup.syx");
    velcadi::test::WriteFile((Dir / "backup.syx").string(),
                             TBytes(3000, static_cast<char>(0x55))); // longer than the dumps
    TBytes Dump = EveryByteDump();
    for (int Save = 0; Save < 3; ++Save) {
        Dump[1] = static_cast<char>(Save);
        const TDumpFileStatus Status = WriteDumpFile(Path.c_str(), Dump);
        ASSERT_TRUE(Status.Ok()) << "save " << Save << ": " << DescribeWriteFailure(Status);
        EXPECT_EQ(velcadi::test::ReadFile((Dir / "backup.syx").string()), Dump) << "save " << Save;
    }
    EXPECT_EQ(velcadi::test::EntryNames(Dir), std::vector<std::string>{"backup.syx"});
}

TEST_F(DumpFileRoundTripTest, ANameBeyondAsciiIsWrittenAndReadUnderThatName) {
    const fs::path Name = fs::path(u8"Bänk Ωmega.syx");
    const std::string Path = Utf8PathOf(Name);
    const TBytes Dump = EveryByteDump();

    ASSERT_TRUE(WriteDumpFile(Path.c_str(), Dump).Ok());

    EXPECT_TRUE(fs::is_regular_file(Dir / Name));
    const TDumpFileStatus Read = ReadDumpFile(Path.c_str(), Scratch);
    ASSERT_TRUE(Read.Ok());
    EXPECT_EQ(Read.length, Dump.size());
}

// The new file beside the target has a longer name than the target: a name
// the folder takes must still be saved under, and nothing else stays.
TEST_F(DumpFileRoundTripTest, ALongNameIsSavedUnder) {
    const std::string Name(234, 'b');
    const TBytes Dump = EveryByteDump();

    const TDumpFileStatus Status = WriteDumpFile(Utf8PathOf(Name).c_str(), Dump);

    ASSERT_TRUE(Status.Ok()) << WriteFailureLine(Status, Name);
    EXPECT_EQ(velcadi::test::ReadFile((Dir / Name).string()), Dump);
    EXPECT_EQ(velcadi::test::EntryNames(Dir), std::vector<std::string>{Name});
}

TEST_F(DumpFileRoundTripTest, AFolderOrAMissingFileIsRefused) {
    EXPECT_EQ(ReadDumpFile(Utf8PathOf("missing.syx").c_str(), Scratch).result,
              TDumpFileResult::OpenFailed);
    fs::create_directory(Dir / "folder.syx");
    EXPECT_NE(ReadDumpFile(Utf8PathOf("folder.syx").c_str(), Scratch).result, TDumpFileResult::Ok);
    EXPECT_EQ(WriteDumpFile(Utf8PathOf("folder.syx").c_str(), EveryByteDump()).result,
              TDumpFileResult::NotRegularFile);
    EXPECT_EQ(WriteDumpFile(Utf8PathOf("no-such-folder/dump.syx").c_str(), EveryByteDump()).result,
              TDumpFileResult::OpenFailed);
}

} // namespace
