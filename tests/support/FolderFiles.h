#pragma once

// Reading, writing and listing real files in a test's own folder, and a
// test fixture that has one.

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velcadi::test {

inline void WriteFile(const std::string& Path, const std::vector<char>& Bytes) {
    std::ofstream(Path, std::ios::binary).write(Bytes.data(), std::ssize(Bytes));
}

inline std::vector<char> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(In), {});
}

// The names of the entries of Dir, in no particular order.
inline std::vector<std::string> EntryNames(const std::filesystem::path& Dir) {
    std::vector<std::string> Result;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir))
        Result.push_back(Entry.path().filename().string());
    return Result;
}

// A test with a folder of its own under the system's temporary folder,
// removed with what it holds after the test.
class FolderTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(Dir.empty()); }

    std::string PathOf(const std::string& Name) const { return (Dir / Name).string(); }
    static void Write(const std::string& Path, const std::vector<char>& Bytes) {
        WriteFile(Path, Bytes);
    }
    static std::vector<char> Read(const std::string& Path) { return ReadFile(Path); }
    std::vector<std::string> Names() const { return EntryNames(Dir); }

    TempFolder Folder{"velcadi-test"};
    const std::filesystem::path Dir = Folder.Path();
};

} // namespace velcadi::test
