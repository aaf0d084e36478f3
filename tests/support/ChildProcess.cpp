#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velcadi::test {
namespace {

constexpr auto ReapPause = std::chrono::milliseconds(10);
constexpr std::size_t ReadChunk = 4096;

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    reader_ = std::thread([this, fd = pipeFds[0]] { ReadLoop(fd); });
}

ChildProcess::~ChildProcess() {
    Stop();
}

void ChildProcess::ReadLoop(int fd) {
    char buffer[ReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            eof_ = true;
            changed_.notify_all();
            break;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

bool ChildProcess::Running() {
    if (pid_ < 0 || exited_) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return false;
    }
    return true;
}

std::string ChildProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return ready(output_) || eof_; });
    return ready(output_);
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, signal);
    }
}

void ChildProcess::Stop(std::chrono::milliseconds bound) {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT); // a stopped process acts on SIGTERM only once continued
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(ReapPause);
        }
        exited_ = true;
    }
    if (reader_.joinable()) {
        reader_.join(); // the pipe ends when the process (and any child holding it) has gone
    }
}

} // namespace velcadi::test
