#pragma once

// A folder of the test's own under the system's temporary folder: made when
// it is created, removed with all it holds when it goes, whatever rights a
// test took away from it. Path() is empty when it could not be made.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velcadi::test {

class TempFolder {
public:
    // Named `prefix` and six random characters.
    explicit TempFolder(const std::string& prefix = "velcadi") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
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
    std::filesystem::path path_;
};

} // namespace velcadi::test
