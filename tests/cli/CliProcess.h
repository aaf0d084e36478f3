#pragma once

// velcadi-cli run as a child process, as a shell would run it: its standard
// output and error captured apart, standard error on a pipe or on a
// pseudo-terminal (where the progress line shows), its exit status kept.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velcadi::clitest {

// Only keeps a broken test from hanging; never a measure of speed.
constexpr std::chrono::seconds ExitBound{60};

class CliProcess {
public:
    struct Options {
        bool stderrOnTerminal = false;
    };

    // Starts velcadi-cli with `args` (the words after its name).
    explicit CliProcess(std::vector<std::string> args, Options options);
    explicit CliProcess(std::vector<std::string> args) : CliProcess(std::move(args), Options{}) {}
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;
    // Kills it if it still runs.
    ~CliProcess();

    bool Started() const { return pid_ > 0; }

    // Waits until its standard error so far satisfies `ready`, it has closed
    // its output, or `bound` has passed; says whether `ready` was met.
    bool WaitForStderr(const std::function<bool(const std::string&)>& ready,
                       std::chrono::milliseconds bound);

    void Signal(int signal);

    // Waits for its end: its exit status, 128 + the signal that killed it, or
    // empty when it still ran after `bound` (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds bound = ExitBound);

    std::string Stdout() const;
    std::string Stderr() const;

private:
    void ReadLoop(int outFd, int errFd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool closed_ = false; // both streams have ended
};

struct CliResult {
    std::optional<int> exitCode; // empty: it did not end within ExitBound
    std::string out;
    std::string err;
};

// Runs velcadi-cli to its end, standard error on a pipe.
CliResult RunCli(std::vector<std::string> args);

} // namespace velcadi::clitest
