#pragma once

// A program run beside a test (a server, an independent peer), its standard
// output and error captured for the test to read.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velcadi::test {

class ChildProcess {
public:
    // Starts `argv` (found on PATH). Running() says whether it started.
    // Stop() asks it to end with `stopSignal`.
    explicit ChildProcess(std::vector<std::string> argv, int stopSignal = SIGTERM);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops it as Stop() does.
    ~ChildProcess();

    bool Running();

    // Everything it printed so far.
    std::string Output() const;

    // Waits until what it printed satisfies `ready`, or it exits, or `bound`
    // has passed; says whether `ready` was met.
    bool WaitForOutput(const std::function<bool(const std::string&)>& ready,
                       std::chrono::milliseconds bound);

    // The stop signal, then SIGKILL if it has not exited after `bound`; reaps
    // it and reads the rest of its output.
    void Stop(std::chrono::milliseconds bound = std::chrono::seconds(5));

    // Sends a signal (e.g. SIGSTOP, SIGCONT).
    void Signal(int signal);

    // After SIGSTOP: waits until every thread of the process has stopped, or
    // `bound` has passed; says whether they have.
    bool WaitUntilStopped(std::chrono::milliseconds bound);

private:
    void ReadLoop(int fd);

    int stopSignal_;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool eof_ = false;
};

} // namespace velcadi::test
