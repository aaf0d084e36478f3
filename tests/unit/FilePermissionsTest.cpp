// Dump files where the permission bits say no. Root passes these checks, so
// as root each test runs again as nobody (tests/support/AsNonRoot.h).

#include "app/DumpBuffers.h"
#include "app/DumpFile.h"
#include "tests/support/AsNonRoot.h"
#include "tests/support/FolderFiles.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<char>;

// The read and search bits stay, so the test can still list the folder and read its files while
// nothing can be added, renamed or removed in it.
constexpr mode_t ReadOnlyFolder = 0555;
constexpr mode_t ReadOnlyFile = 0444;
constexpr mode_t NoAccess = 0000;
constexpr mode_t OwnerOnlyFolder = 0700;

// A SysEx of Length bytes: F0, Fill..., F7.
TBytes Dump(char Fill, std::size_t Length) {
    // Length must be at least 2: an empty vector has no front or back, and at 1 the end byte would
    // overwrite the start byte.
    TBytes Result(Length, Fill);
    Result.front() = static_cast<char>(SysexStart);
    Result.back() = static_cast<char>(SysexEnd);
    return Result;
}

using FilePermissions = velcadi::test::FolderTest;

TEST_F(FilePermissions, ASaveTheUserMayNotMakeFailsAndKeepsTheOldFile) {
    VELCADI_RUN_AS_NON_ROOT();
    const TBytes Old = Dump(0x05, 8);
    const TBytes New = Dump(0x33, 2055);
    const std::string Kept = PathOf("kept.syx");
    struct TCase {
        const char* Name;
        std::string Target;
        std::string Locked; // what loses its write permission
        mode_t Mode;
    };
    const TCase Cases[] = {
        {"an existing file in a folder without write permission", Kept, Dir.string(),
         ReadOnlyFolder},
        {"a new file in a folder without write permission", PathOf("new.syx"), Dir.string(),
         ReadOnlyFolder},
        {"an existing file without write permission", Kept, Kept, ReadOnlyFile},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ::chmod(Dir.c_str(), OwnerOnlyFolder);
        // This needs the folder writable again, which the case before may have prevented. Removing
        // the file also drops any mode set on it, as removal depends on the folder's permission,
        // not the file's.
        fs::remove_all(Kept);
        Write(Kept, Old);
        // Locked only once the old file is in place, since the same bits could stop the setup
        // itself.
        ASSERT_EQ(::chmod(Case.Locked.c_str(), Case.Mode), 0);

        // In the last case the folder stays writable, so replacing the file by a rename would be
        // allowed; EACCES is expected there all the same.
        const TDumpFileStatus Status = WriteDumpFile(Case.Target.c_str(), New);

        EXPECT_EQ(Status.result, TDumpFileResult::OpenFailed);
        EXPECT_EQ(Status.error, EACCES);
        EXPECT_EQ(WriteFailureLine(Status, Case.Target),
                  "Cannot open output file. '" + Case.Target + "': " + std::strerror(EACCES));
        // Old and New differ in length and fill, so a truncated or partly written file would show.
        EXPECT_EQ(Read(Kept), Old);
        EXPECT_EQ(Names(), std::vector<std::string>{"kept.syx"}) << "nothing left behind";
    }
}

TEST_F(FilePermissions, AnUnreadableFileIsNotLoaded) {
    VELCADI_RUN_AS_NON_ROOT();
    const std::string Path = PathOf("locked.syx");
    Write(Path, Dump(0x07, 2055));
    // Mode 0000 takes the read permission from the owner too; EACCES below tells this apart from a
    // missing file, which gives ENOENT.
    ASSERT_EQ(::chmod(Path.c_str(), NoAccess), 0);
    std::array<char, SysexBufferSize> Scratch{};

    const TDumpFileStatus Status = ReadDumpFile(Path.c_str(), Scratch);

    EXPECT_EQ(Status.result, TDumpFileResult::OpenFailed);
    EXPECT_EQ(Status.error, EACCES);
}

} // namespace
