#pragma once

// Reading, writing and listing real files in a test's own folder.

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

} // namespace velcadi::test
