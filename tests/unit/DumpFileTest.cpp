/*
 * Runs the dump reader and writer against real files under POSIX rules: which sizes and end
 * positions load, and what a save does to permissions, links, special files and an old file. The
 * tests prepare a path in the fixture's folder, call the reader or writer, and compare the
 * returned status with what is then in the buffer or on disk. Disk trouble comes from a
 * TFileWriter whose write or flush function is replaced, so no full or broken disk is needed.
 */
#include "app/DumpFile.h"
#include "app/DumpBuffers.h"

#include "tests/support/FolderFiles.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<char>;

// Takes ints because values above 0x7F, such as 0xF0, would be a narrowing error in a braced list
// of char where char is signed.
TBytes Message(std::initializer_list<int> Bytes) {
    TBytes Result;
    for (int B : Bytes)
        Result.push_back(static_cast<char>(B));
    return Result;
}

class DumpFileTest : public velcadi::test::FolderTest {
protected:
    // Exactly as large as the biggest file the reader accepts, so a file of one byte more is the
    // first to be refused.
    std::array<char, SysexBufferSize> Scratch{};
};

// Files at the edges of what a dump file may be. The scratch area starts full
// of SysEx ends, as an earlier load can leave it, so that only the file's own
// bytes can satisfy the end test.
TEST_F(DumpFileTest, ReadAcceptsOnlyWholeFilesWithAnEndInTheScannedPart) {
    struct TCase {
        const char* Name;
        std::size_t Size;
        long EndAt; // -1: none
        TDumpFileResult Expected;
    };
    // An end in the last byte of a full buffer does not count, while one at index 10 of the same
    // size does. The oversized case also has its end at 10, so only its length can cause the
    // refusal.
    const TCase Cases[] = {
        {"three bytes", 3, 2, TDumpFileResult::Ok},
        {"no end", 100, -1, TDumpFileResult::NoSysexEnd},
        {"empty", 0, -1, TDumpFileResult::NoSysexEnd},
        {"full buffer", SysexBufferSize, 10, TDumpFileResult::Ok},
        {"full buffer, end in its last byte", SysexBufferSize, SysexBufferSize - 1,
         TDumpFileResult::NoSysexEnd},
        {"one byte too many", SysexBufferSize + 1, 10, TDumpFileResult::TooLarge},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBytes Content(Case.Size, 0x11);
        if (Case.EndAt >= 0)
            Content[static_cast<std::size_t>(Case.EndAt)] = static_cast<char>(SysexEnd);
        Write(PathOf("f.syx"), Content);
        Scratch.fill(static_cast<char>(SysexEnd));

        const TDumpFileStatus Status = ReadDumpFile(PathOf("f.syx").c_str(), Scratch);
        EXPECT_EQ(Status.result, Case.Expected);
        // A refused file has no length or content to compare. The comparison stops at the file's
        // size, since the rest of Scratch still holds the fill.
        if (Status.Ok()) {
            EXPECT_EQ(Status.length, Case.Size);
            EXPECT_TRUE(std::equal(Content.begin(), Content.end(), Scratch.begin()));
        }
    }
}

TEST_F(DumpFileTest, WriteReplacesAFileKeepingItsPermissions) {
    const std::string Path = PathOf("dump.syx");
    // Far longer than the 8-byte dump saved over it, so old bytes left behind would show up in the
    // comparison.
    Write(Path, TBytes(5000, 0x22));
    ASSERT_EQ(::chmod(Path.c_str(), 0640), 0);

    const TBytes Dump = Message({0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02, 0x01, 0xF7});
    const TDumpFileStatus Status = WriteDumpFile(Path.c_str(), Dump);

    ASSERT_TRUE(Status.Ok()) << static_cast<int>(Status.result) << " " << Status.error;
    EXPECT_EQ(Read(Path), Dump);
    struct stat Info {};
    ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(Info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"dump.syx"}) << "no temporary file is left";
}

TEST_F(DumpFileTest, WriteThroughASymbolicLinkUpdatesTheLinkedFile) {
    const std::string Real = PathOf("real.syx"), Link = PathOf("link.syx");
    Write(Real, TBytes(10, 0x22));
    fs::create_symlink(Real, Link);

    const TBytes Dump = Message({0xF0, 0x01, 0xF7});
    ASSERT_TRUE(WriteDumpFile(Link.c_str(), Dump).Ok());

    // A save that put its new file in place of the link itself would leave a regular file here,
    // and real.syx would keep its ten old bytes.
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(Read(Real), Dump);
}

// A disk that fills up or fails while the new file is written: the old file
// must survive and no half-written file may stay behind.
TEST_F(DumpFileTest, AFailedWriteLeavesTheOldFileIntact) {
    struct TCase {
        const char* Name;
        TFileWriter Writer;
        TDumpFileResult Expected;
        const char* Line;
    };
    // The first case fails before any byte is stored. The second writes for real and fails only at
    // the flush, when a complete new file may already exist beside the old one.
    const TCase Cases[] = {
        {"disk full",
         {[](int, const void*, std::size_t) -> ssize_t {
              errno = ENOSPC;
              return -1;
          },
          ::fsync},
         TDumpFileResult::WriteFailed,
         "Cannot write output file: No space left on device."},
        {"flush fails",
         {::write,
          [](int) {
              errno = EIO;
              return -1;
          }},
         TDumpFileResult::SyncFailed,
         "Cannot flush output file: Input/output error."},
    };
    const std::string Path = PathOf("keep.syx");
    const TBytes Old = Message({0xF0, 0x00, 0x00, 0x7E, 0x42, 0x02, 0x05, 0xF7});
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Written afresh for each case, so the second does not depend on how the first ended.
        Write(Path, Old);

        const TDumpFileStatus Status = WriteDumpFile(Path.c_str(), TBytes(2055, 0x33), Case.Writer);

        EXPECT_EQ(Status.result, Case.Expected);
        EXPECT_EQ(DescribeWriteFailure(Status), Case.Line);
        EXPECT_EQ(Read(Path), Old);
        EXPECT_EQ(Names(), std::vector<std::string>{"keep.syx"});
    }
}

TEST_F(DumpFileTest, WriteCopesWithShortWrites) {
    // Reports one byte written whatever count was asked for, so the 300-byte dump arrives whole
    // only if the writer goes on from the returned count, 300 times.
    const TFileWriter OneByteAtATime{
        [](int Fd, const void* Data, std::size_t) { return ::write(Fd, Data, 1); }, ::fsync};
    const TBytes Dump(300, 0x44);
    ASSERT_TRUE(WriteDumpFile(PathOf("slow.syx").c_str(), Dump, OneByteAtATime).Ok());
    EXPECT_EQ(Read(PathOf("slow.syx")), Dump);
}

TEST_F(DumpFileTest, WriteRefusesTargetsItCannotCreateOrReplace) {
    const std::string Folder = PathOf("folder.syx");
    fs::create_directory(Folder);
    // In order: a path below a device, a directory, a character device, and a file whose parent
    // folder does not exist.
    for (const std::string& Path : {std::string("/dev/full/x"), Folder, std::string("/dev/null"),
                                    PathOf("missing/dump.syx")}) {
        SCOPED_TRACE(Path);
        const TDumpFileStatus Status = WriteDumpFile(Path.c_str(), Message({0xF0, 0xF7}));
        EXPECT_EQ(Status.result, TDumpFileResult::OpenFailed);
        EXPECT_EQ(DescribeWriteFailure(Status), "Cannot open output file.");
    }
    // The refusal must also leave the targets alone: a rename over /dev/null, possible for a
    // privileged user, would turn the device into a plain file.
    EXPECT_TRUE(fs::is_directory(Folder));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

} // namespace
