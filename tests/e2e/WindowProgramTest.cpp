// The window program as a file manager starts it, `velcadi FILE.syx`, on a
// private X display (Xvfb), watched with xdotool: the file opens once the
// window shows, and a file that is no dump brings the File Error box.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <unistd.h>

namespace velcadi::test {
namespace {

namespace fs = std::filesystem;

// Only keeps a broken build from hanging.
constexpr std::chrono::seconds HangBound{60};

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

bool EndsALine(const std::string& output) {
    return !output.empty() && output.back() == '\n';
}

class WindowProgramOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool"})
            if (!OnPath(program))
                GTEST_SKIP() << program << " is not installed: no display to start the window on";
        ASSERT_TRUE(fs::is_directory(dir_));

        // Xvfb picks a free display and writes its number on the descriptor given.
        display_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        const std::regex number("(^|\\n)(\\d+)\\n");
        std::smatch match;
        ASSERT_TRUE(display_->WaitForOutput(
            [&](const std::string& output) { return std::regex_search(output, number); },
            HangBound))
            << display_->Output();
        const std::string output = display_->Output();
        ASSERT_TRUE(std::regex_search(output, match, number));
        displayName_ = ":" + match[2].str();
    }

    void TearDown() override {
        window_.reset();
        display_.reset();
    }

    fs::path WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    void StartWindow(const fs::path& file) {
        window_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"env", "DISPLAY=" + displayName_, "QT_QPA_PLATFORM=xcb",
                                     VELCADI_WINDOW_PROGRAM, file.string()});
        ASSERT_TRUE(window_->Running());
    }

    // Waits until a window whose title matches `pattern` (a regular
    // expression) is on the display.
    testing::AssertionResult WindowAppears(const std::string& pattern) {
        ChildProcess search(
            {"env", "DISPLAY=" + displayName_, "xdotool", "search", "--sync", "--name", pattern});
        if (search.WaitForOutput(EndsALine, HangBound))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "no window titled " << pattern << "; velcadi said: " << window_->Output();
    }

    TempFolder folder_{"velcadi-window"};
    const fs::path dir_ = folder_.Path();
    std::unique_ptr<ChildProcess> display_;
    std::string displayName_;
    std::unique_ptr<ChildProcess> window_;
};

// The title is set once the load has returned; a refused file would have
// held the load in its File Error box, so the title shows the file was taken.
TEST_F(WindowProgramOnDisplay, OpensTheFileGivenOnItsCommandLine) {
    StartWindow(WriteFile("dalvex.syx", std::string("\xF0\x00\x00\x7E\x45\x02\x01\xF7", 8)));
    EXPECT_TRUE(WindowAppears("^Velcadi : dalvex\\.syx$"));
}

// File names are bytes: one that is no valid UTF-8 reaches the file system as
// given, and the title shows it with its odd bytes replaced.
TEST_F(WindowProgramOnDisplay, OpensAFileByANameThatIsNotUtf8) {
    StartWindow(WriteFile("bad\xff\xfe"
                          "dalvex.syx",
                          std::string("\xF0\x00\x00\x7E\x45\x02\x01\xF7", 8)));
    EXPECT_TRUE(WindowAppears("^Velcadi : bad.+dalvex\\.syx$"));
}

TEST_F(WindowProgramOnDisplay, AFileThatIsNoDumpBringsTheFileErrorBox) {
    StartWindow(WriteFile("cut.syx", std::string("\xF0\x00\x00\x7E\x45\x02\x01", 7)));
    EXPECT_TRUE(WindowAppears("^File Error$"));
}

} // namespace
} // namespace velcadi::test
