#pragma once

// A folder of the test's own under the system's temporary folder: made when
// it is created, removed with all it holds when it goes, whatever rights a
// test took away from it. Path() is empty when it could not be made.

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace velcadi::test {

class TempFolder {
public:
    // Named `prefix` and random hexadecimal digits; made only if no such
    // folder was there (create_directory is atomic on every platform).
    explicit TempFolder(const std::string& prefix = "velcadi") {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path parent = fs::temp_directory_path(error);
        if (error)
            return;
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx",
                          static_cast<unsigned long long>(random()));
            const fs::path candidate = parent / (prefix + '-' + suffix);
            if (fs::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
    }
    ~TempFolder() {
        if (path_.empty())
            return;
        namespace fs = std::filesystem;
        std::error_code ignored; // nothing to do about a folder that will not go
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    static constexpr int CreateAttempts = 16; // names taken by chance before giving up

    std::filesystem::path path_;
};

} // namespace velcadi::test
