#include "app/DumpFile.h"
#include "app/DumpBuffers.h"
#include "app/DumpFileSteps.h"

#include "tests/support/FolderFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Files at the edges of what a dump file may be, and the reason each refusal
// gives the user (the window's File Error box and velcadi-cli say the same).
// The scratch area starts full of SysEx ends, as an earlier load can leave it,
// so that only the file's own bytes can satisfy the end test.
TEST_F(DumpFileTest, ReadTakesOnlyDumpFilesAndSaysWhyItRefusesOthers) {
    // F0, then Fill up to Size bytes, with a SysEx end at EndAt (-1: none).
    const auto Sysex = [](std::size_t Size, long EndAt) {
        TBytes Content(Size, 0x11);
        Content.front() = static_cast<char>(SysexStart);
        if (EndAt >= 0)
            Content[static_cast<std::size_t>(EndAt)] = static_cast<char>(SysexEnd);
        return Content;
    };
    TBytes MidiFile = Message({'M',  'T',  'h',  'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                               0x01, 0x00, 0x60, 'M', 'T',  'r',  'k',  0x00, 0x90, 0x3C, 0x40});
    MidiFile.push_back(static_cast<char>(SysexEnd));
    TBytes TextFirst = Message({'h', 'e', 'l', 'l', 'o'});
    const TBytes Dump = Message({0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02, 0x01, 0xF7});
    TextFirst.insert(TextFirst.end(), Dump.begin(), Dump.end());
    const TBytes Large = Sysex(SysexBufferSize + 1, 10);
    struct TCase {
        const char* Name;
        TBytes Content;
        TDumpFileResult Expected;
        std::string Reason;
    };
    const TCase Cases[] = {
        {"three bytes", Sysex(3, 2), TDumpFileResult::Ok, ""},
        {"full buffer", Sysex(SysexBufferSize, 10), TDumpFileResult::Ok, ""},
        {"no end", Sysex(100, -1), TDumpFileResult::NoSysexEnd, "no SysEx end (F7)"},
        {"empty", {}, TDumpFileResult::Empty, "empty"},
        {"a MIDI file", MidiFile, TDumpFileResult::NoSysexStart,
         "not a SysEx file (it does not start with F0)"},
        {"text before the dump", TextFirst, TDumpFileResult::NoSysexStart,
         "not a SysEx file (it does not start with F0)"},
        {"a first message the port would drop", Message({0xF0, 0xF7, 0xF0, 0x01, 0xF7}),
         TDumpFileResult::ShortFirstDump,
         "its first message is only 2 bytes; a dump has at least 3"},
        {"full buffer, end in its last byte", Sysex(SysexBufferSize, SysexBufferSize - 1),
         TDumpFileResult::EndBeyondDump,
         "its SysEx end (F7) comes after the 32999 bytes a dump may hold"},
        {"one byte too many", Large, TDumpFileResult::TooLarge, "larger than 33000 bytes"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Write(PathOf("f.syx"), Case.Content);
        Scratch.fill(static_cast<char>(SysexEnd));

        const TDumpFileStatus Status = ReadDumpFile(PathOf("f.syx").c_str(), Scratch);
        EXPECT_EQ(Status.result, Case.Expected);
        EXPECT_EQ(DescribeReadFailure(Status), Case.Reason);
        if (Status.Ok()) {
            EXPECT_EQ(Status.length, Case.Content.size());
            EXPECT_TRUE(std::equal(Case.Content.begin(), Case.Content.end(), Scratch.begin()));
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
    const TCase Cases[] = {
        {"disk full",
         {[](int, const void*, std::size_t) -> ssize_t {
              errno = ENOSPC;
              return -1;
          },
          ::fsync},
         TDumpFileResult::WriteFailed,
         "Cannot write output file. '%s': No space left on device"},
        {"flush fails",
         {::write,
          [](int) {
              errno = EIO;
              return -1;
          }},
         TDumpFileResult::SyncFailed,
         "Cannot flush output file. '%s': Input/output error"},
    };
    const std::string Path = PathOf("keep.syx");
    const TBytes Old = Message({0xF0, 0x00, 0x00, 0x7E, 0x42, 0x02, 0x05, 0xF7});
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Write(Path, Old);

        const TDumpFileStatus Status = WriteDumpFile(Path.c_str(), TBytes(2055, 0x33), Case.Writer);

        EXPECT_EQ(Status.result, Case.Expected);
        std::string Line = Case.Line;
        Line.replace(Line.find("%s"), 2, Path);
        EXPECT_EQ(WriteFailureLine(Status, Path), Line);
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

// A target that exists and is no regular file is refused before anything is
// written, in words a user reads; a rename over it would replace a device or
// a FIFO by a file.
TEST_F(DumpFileTest, WriteRefusesTargetsItCannotCreateOrReplace) {
    const std::string Folder = PathOf("folder.syx");
    fs::create_directory(Folder);
    const std::string Fifo = PathOf("fifo.syx");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const std::string NoDevice = "not a regular file (a device, a FIFO or a socket)";
    const struct {
        std::string Path;
        TDumpFileResult Expected;
        std::string Reason;
    } Cases[] = {
        {"/dev/null", TDumpFileResult::NotRegularFile, NoDevice},
        {Fifo, TDumpFileResult::NotRegularFile, NoDevice},
        {Folder, TDumpFileResult::NotRegularFile, "a folder, not a file"},
        {"/dev/full/x", TDumpFileResult::OpenFailed, std::strerror(ENOTDIR)},
        {PathOf("missing/dump.syx"), TDumpFileResult::OpenFailed, std::strerror(ENOENT)},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Path);
        const TDumpFileStatus Status = WriteDumpFile(Case.Path.c_str(), Message({0xF0, 0xF7}));
        EXPECT_EQ(Status.result, Case.Expected);
        EXPECT_EQ(DescribeWriteFailure(Status), Case.Reason);
        EXPECT_EQ(WriteFailureLine(Status, Case.Path),
                  "Cannot open output file. '" + Case.Path + "': " + Case.Reason);
    }
    EXPECT_TRUE(fs::is_directory(Folder));
    EXPECT_TRUE(fs::is_fifo(Fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    std::vector<std::string> Left = Names();
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, (std::vector<std::string>{"fifo.syx", "folder.syx"})) << "nothing beside them";
}

// The new file beside the target adds a suffix to its name: a target whose
// name just fits its folder's limit must still be saved, and a failed save
// under such a name must leave nothing behind.
TEST_F(DumpFileTest, ATargetNameAtTheFoldersLimitIsSavedAndLeavesNoOtherFile) {
    const long NameMax = ::pathconf(Dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(NameMax, 40);
    const auto Limit = static_cast<std::size_t>(NameMax);
    // A name of two-byte characters ("é") is cut between two of them.
    std::string Accented;
    while (Accented.size() + 2 <= Limit)
        Accented += "\xC3\xA9";
    const TBytes Dump = Message({0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02, 0x01, 0xF7});
    const TFileWriter DiskFull{[](int, const void*, std::size_t) -> ssize_t {
                                   errno = ENOSPC;
                                   return -1;
                               },
                               ::fsync};
    for (const std::string& Name :
         {std::string(234, 'a'), std::string(Limit - 1, 'b'), std::string(Limit, 'c'), Accented}) {
        SCOPED_TRACE(Name.size());
        const std::string Path = PathOf(Name);
        const TDumpFileStatus Status = WriteDumpFile(Path.c_str(), Dump);
        ASSERT_TRUE(Status.Ok()) << static_cast<int>(Status.result) << " " << Status.error;
        EXPECT_EQ(Read(Path), Dump);
        EXPECT_EQ(Names(), std::vector<std::string>{Name});

        EXPECT_EQ(WriteDumpFile(Path.c_str(), TBytes(100, 0x22), DiskFull).result,
                  TDumpFileResult::WriteFailed);
        EXPECT_EQ(Read(Path), Dump);
        EXPECT_EQ(Names(), std::vector<std::string>{Name});
        fs::remove(Path);
    }
}

// The rule that keeps the new file's name within the limit: the end of the
// target's name gives way to the suffix, never half a character.
TEST(TemporaryName, CutsTheTargetsNameOnlyAtACharacterBoundary) {
    const auto Utf8Continues = [](char Byte) {
        return (static_cast<unsigned char>(Byte) & 0xC0) == 0x80;
    };
    const std::string Suffix = ".1.tmp";  // 6 bytes
    const std::string Acute = "\xC3\xA9"; // "é", two bytes
    const std::string Name = "a" + Acute + "b";
    const struct {
        std::string Name;
        std::size_t NameMax;
        std::string Expected;
    } Cases[] = {
        {"dump.syx", 255, ".dump.syx.1.tmp"},
        {"dump.syx", 15, ".dump.syx.1.tmp"},
        {"dump.syx", 14, ".dump.sy.1.tmp"},
        {Name, 11, "." + Name + Suffix},
        {Name, 10, ".a" + Acute + Suffix},
        {Name, 9, ".a" + Suffix},
        {Name, 8, ".a" + Suffix},
        {Name, 3, "." + Suffix},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(TemporaryName(Case.Name, Suffix, Case.NameMax, Utf8Continues), Case.Expected)
            << Case.Name << " " << Case.NameMax;
}

} // namespace
