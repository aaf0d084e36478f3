/*
 * Runs a program in a forked child whose standard output and error share one pipe. A reader thread
 * moves what arrives there into output_ and sets eof_ at the end, both under mutex_, so Output()
 * and WaitForOutput() can be called while the program runs. pid_ and exited_ are outside that
 * mutex: calls that start, signal or reap the process must not overlap. Running() and Stop() are
 * where it is reaped, and both then set exited_, after which no signal goes to a pid the system
 * may have given to another process.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velcadi::test {
namespace {

constexpr auto ReapPause = std::chrono::milliseconds(10);
constexpr std::size_t ReadChunk = 4096;
constexpr int ExecFailed = 127;
// The state letter of a stopped thread in /proc/<pid>/task/<tid>/stat.
constexpr char StoppedState = 'T';

// Whether every thread listed under `tasks` (/proc/<pid>/task) is stopped.
bool AllStopped(const std::filesystem::path& tasks) {
    // A folder that cannot be opened gives an empty loop here instead of an exception, and the
    // result is then false.
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "tid (name) state ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        // In "42 (a b) T 1" the last ')' is at index 7 and the state at 9. A thread that ended
        // since the listing gives an empty line and counts as not stopped, so the caller looks
        // again.
        if (close == std::string::npos || close + 2 >= line.size() ||
            line[close + 2] != StoppedState) {
            return false;
        }
        any = true;
    }
    return any && !error;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, int stopSignal)
    : stopSignal_(stopSignal) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs this process starts; one that held the
    // write end would keep the reader from ever seeing the end. The copies dup2 makes below lack
    // the flag and so survive exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    // Built before fork, since allocating in the child of a process with several threads can
    // deadlock. The pointers lead into argv, which outlives the exec call.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child: only calls that are safe after fork, until exec.
        // A test that crashes takes its servers and peers with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal will come; a changed parent
        // pid shows it.
        if (::getppid() != parent) {
            ::_exit(ExecFailed);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
            ::dup2(pipeFds[1], STDOUT_FILENO) < 0 || ::dup2(pipeFds[1], STDERR_FILENO) < 0) {
            ::_exit(ExecFailed);
        }
        ::execvp(args[0], args.data());
        ::_exit(ExecFailed);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed by now: the reader meets the end only once no write end is
    // open.
    if (pid < 0) {
        ::close(pipeFds[0]);
        return;
    }
    // A program that cannot be executed still gets here: its child exits with ExecFailed, and
    // Running() turns false only then.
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
        // Locked after the read, so that a silent program does not block callers of Output().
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
    // WNOHANG gives 0 while the process runs; getting the pid back means that it has just been
    // reaped.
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
    // `ready` runs with mutex_ held, so it must not call Output() on this object. eof_ ends the
    // wait early, as no more output can come.
    changed_.wait_for(lock, bound, [&] { return ready(output_) || eof_; });
    return ready(output_);
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, signal);
    }
}

bool ChildProcess::WaitUntilStopped(std::chrono::milliseconds bound) {
    if (pid_ <= 0 || exited_) {
        return false;
    }
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // SIGSTOP takes effect thread by thread, hence the polling. The state is looked at once even
    // with a bound of zero.
    while (!AllStopped(tasks)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(ReapPause);
    }
    return true;
}

void ChildProcess::Stop(std::chrono::milliseconds bound) {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, stopSignal_);
        ::kill(pid_, SIGCONT); // a stopped process acts on the signal only once continued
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
    // Needed also when Running() has already reaped the process: destroying a joinable std::thread
    // ends the test program. A second Stop() finds nothing to join.
    if (reader_.joinable()) {
        reader_.join(); // the pipe ends when the process (and any child holding it) has gone
    }
}

} // namespace velcadi::test
