// What velcadi-cli backup keeps in its folder: names that say the model and
// the time, a checksum line each that sha256sum -c accepts, no second copy of
// an unchanged dump, and only the newest few with --keep.

#include "tools/velcadi-cli/Backup.h"

#include "app/Sha256.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned char Belmic = 0x43;
constexpr unsigned char Corsim = 0x44;

std::vector<char> Dump(unsigned char model, char seed) {
    std::vector<char> dump{'\xF0', 0x00, 0x00, 0x7E, static_cast<char>(model), 0x02};
    for (int i = 0; i < 100; ++i)
        dump.push_back(static_cast<char>((seed + i) % 0x80));
    dump.push_back('\xF7');
    return dump;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Backup : public testing::Test {
protected:
    TBackupResult Keep(unsigned char model, const std::vector<char>& dump, int seconds,
                       int keep = 0) {
        return KeepBackup(dir_, model, dump, start_ + std::chrono::seconds(seconds), keep);
    }

    velcadi::test::TempFolder folder_{"velcadi-backup"};
    const fs::path dir_ = folder_.Path() / "backups"; // made by the first backup
    const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

TEST_F(Backup, NamesSayTheModelAndTheTime) {
    const auto at = std::chrono::system_clock::from_time_t(0);
    const std::string name = BackupName(Belmic, at);
    EXPECT_TRUE(name.starts_with("belmic-")) << name;
    EXPECT_TRUE(name.ends_with(".syx")) << name;
    EXPECT_EQ(name.size(), std::string("belmic-2027-01-03T101500.syx").size()) << name;
    EXPECT_EQ(BackupName(Corsim, at, 2), "corsim-" + name.substr(7, 17) + "-2.syx");
}

// Each dump whole in its file, each with its line; sha256sum -c, run in the
// folder as a user would, agrees with every line.
TEST_F(Backup, KeepsEachDumpWithAChecksumLineThatSha256sumAccepts) {
    const TBackupResult first = Keep(Belmic, Dump(Belmic, 1), 0);
    ASSERT_EQ(first.kind, TBackupResult::TKind::Written) << DescribeWriteFailure(first.status);
    const TBackupResult second = Keep(Belmic, Dump(Belmic, 2), 60);
    const TBackupResult other = Keep(Corsim, Dump(Corsim, 3), 60);
    ASSERT_EQ(second.kind, TBackupResult::TKind::Written);
    ASSERT_EQ(other.kind, TBackupResult::TKind::Written);
    EXPECT_EQ(Read(dir_ / second.name), std::string(Dump(Belmic, 2).data(), 107));

    const std::string sums = Read(dir_ / ChecksumFileName);
    const std::vector<char> dump = Dump(Belmic, 1);
    EXPECT_NE(sums.find(Sha256Hex(dump) + "  " + first.name + "\n"), std::string::npos) << sums;
#ifndef _WIN32
    const std::string check = "cd '" + dir_.string() + "' && sha256sum --quiet -c " +
                              ChecksumFileName + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << sums;
#endif
    EXPECT_EQ(Files(dir_).size(), 4u);
}

// A dump the same as the newest backup of its model is not written again; one
// the same as an older one is (the device went back to it).
TEST_F(Backup, AnUnchangedDumpIsNotWrittenAgain) {
    const TBackupResult first = Keep(Belmic, Dump(Belmic, 1), 0);
    const TBackupResult again = Keep(Belmic, Dump(Belmic, 1), 60);
    EXPECT_EQ(again.kind, TBackupResult::TKind::Unchanged);
    EXPECT_EQ(again.name, first.name);
    (void)Keep(Belmic, Dump(Belmic, 2), 120);
    EXPECT_EQ(Keep(Belmic, Dump(Belmic, 1), 180).kind, TBackupResult::TKind::Written);
    EXPECT_EQ(Files(dir_).size(), 4u);
}

// Two backups within a second get names of their own, in order; --keep keeps
// the newest of the model only, and their lines only.
TEST_F(Backup, KeepHoldsTheNewestOfTheModelOnly) {
    std::vector<std::string> names;
    for (char seed = 1; seed <= 4; ++seed)
        names.push_back(Keep(Belmic, Dump(Belmic, seed), 0, 2).name);
    const TBackupResult corsim = Keep(Corsim, Dump(Corsim, 9), 0, 2);
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + "-2.syx");
    const std::vector<std::string> files = Files(dir_);
    EXPECT_EQ(files, (std::vector<std::string>{ChecksumFileName, names[2], names[3], corsim.name}));
    const std::string sums = Read(dir_ / ChecksumFileName);
    EXPECT_EQ(sums.find(names[0]), std::string::npos) << sums;
    EXPECT_NE(sums.find(names[3]), std::string::npos) << sums;
    EXPECT_NE(sums.find(corsim.name), std::string::npos) << sums;
}

} // namespace
