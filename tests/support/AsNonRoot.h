#pragma once

// For tests of permission checks, which root passes whatever the permission
// bits say. Started as root, a test that begins with VELCADI_RUN_AS_NON_ROOT()
// runs again in a child process of the same program as the user nobody (uid
// and gid 65534, no supplementary groups) and takes the child's verdict; the
// child's output shows in the log. Started as any other user, it runs here.
// When the child cannot be started as nobody (no setpriv, or the program not
// reachable by nobody), the test skips and says why.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velcadi::test {

constexpr const char* NobodyId = "65534";
constexpr const char* AsNonRootVariable = "VELCADI_TEST_AS_NOBODY";
// setpriv's exit codes when it cannot run the program; ours when setpriv cannot be run.
constexpr int CannotExecute = 126;
constexpr int NotFound = 127;

struct TNonRootRun {
    bool Here = true;     // not root: run the test in this process
    bool Skipped = false; // root, but nobody could not run it
    int ExitCode = 0;     // the child's, when it ran
    std::string Why;
};

inline TNonRootRun RunAsNobody() {
    TNonRootRun Run;
    if (::geteuid() != 0)
        return Run;
    Run.Here = false;
    if (std::getenv(AsNonRootVariable)) {
        Run.ExitCode = 1;
        Run.Why = "the child meant to run as nobody still runs as root";
        return Run;
    }

    std::array<char, PATH_MAX> Program{};
    const ssize_t Length = ::readlink("/proc/self/exe", Program.data(), Program.size() - 1);
    if (Length <= 0) {
        Run.Skipped = true;
        Run.Why = "cannot find the test program's path";
        return Run;
    }
    const testing::TestInfo* Test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string Filter =
        std::string("--gtest_filter=") + Test->test_suite_name() + "." + Test->name();
    const std::string Ids[] = {std::string("--reuid=") + NobodyId,
                               std::string("--regid=") + NobodyId};

    // Everything the child needs is built before the fork: after it, only exec.
    std::vector<const char*> Arguments{"setpriv", Ids[0].c_str(), Ids[1].c_str(), "--clear-groups",
                                       "--",      Program.data(), Filter.c_str(), nullptr};
    const std::string Marker = std::string(AsNonRootVariable) + "=1";
    std::vector<const char*> Environment;
    for (char** Variable = environ; *Variable; ++Variable)
        Environment.push_back(*Variable);
    Environment.push_back(Marker.c_str());
    Environment.push_back(nullptr);

    std::fflush(nullptr); // our lines first, then the child's, in the log
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::execvpe("setpriv", const_cast<char* const*>(Arguments.data()),
                  const_cast<char* const*>(Environment.data()));
        ::_exit(NotFound);
    }
    if (Child < 0) {
        Run.Skipped = true;
        Run.Why = "cannot start a child process";
        return Run;
    }
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(Status) &&
        (WEXITSTATUS(Status) == CannotExecute || WEXITSTATUS(Status) == NotFound)) {
        Run.Skipped = true;
        Run.Why = "cannot run the test program as nobody (setpriv missing, or the program "
                  "not reachable by nobody)";
        return Run;
    }
    Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    Run.Why = "the run as nobody failed: see its output above";
    return Run;
}

} // namespace velcadi::test

// First statement of a test body: see the top of this file.
#define VELCADI_RUN_AS_NON_ROOT()                                                                  \
    do {                                                                                           \
        const velcadi::test::TNonRootRun NonRootRun = velcadi::test::RunAsNobody();                \
        if (!NonRootRun.Here) {                                                                    \
            if (NonRootRun.Skipped)                                                                \
                GTEST_SKIP() << NonRootRun.Why;                                                    \
            EXPECT_EQ(NonRootRun.ExitCode, 0) << NonRootRun.Why;                                   \
            return;                                                                                \
        }                                                                                          \
    } while (false)
