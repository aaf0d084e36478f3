/*
 * Forks and executes velcadi-cli with its output streams redirected, while a reader thread drains
 * both into strings so that the child never blocks on a full pipe. The mutex guards the two texts
 * and the closed flag, and the condition variable wakes waiters at each change. The process id and
 * the exit status have no lock, so waiting and signalling belong to one thread. Wait takes the end
 * of both streams as the sign that the child is done, then reaps it.
 */
#include "tests/cli/CliProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELCADI_CLI
#error "VELCADI_CLI must name the velcadi-cli binary"
#endif

namespace velcadi::clitest {
namespace {

// The status a shell gives for a command it cannot find; here the child ends with it for each
// failure up to and including exec.
constexpr int ExecFailed = 127;
constexpr std::size_t ReadChunk = 4096;
constexpr int SignalledBase = 128;

// Both ends of a pipe, or the two sides of a pseudo-terminal: [0] read, [1] write.
bool OpenStream(bool terminal, int (&fds)[2], std::string& terminalName) {
    if (!terminal)
        return ::pipe2(fds, O_CLOEXEC) == 0;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    terminalName = name;
    // What the child writes to the slave side is read from the master, so the pair serves the
    // caller just like a pipe.
    fds[0] = master;
    fds[1] = slave;
    return true;
}

} // namespace

// On an early return the process id stays -1, so Started() is false and Wait() gives an empty
// result.
CliProcess::CliProcess(std::vector<std::string> args, Options options) {
    int outFds[2];
    int errFds[2];
    std::string terminalName;
    if (::pipe2(outFds, O_CLOEXEC) != 0)
        return;
    if (!OpenStream(options.stderrOnTerminal, errFds, terminalName)) {
        ::close(outFds[0]);
        ::close(outFds[1]);
        return;
    }
    std::vector<std::string> words{VELCADI_CLI};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of `words`, which must not change from here on. The array
    // is built before the fork because allocating in the child of a threaded process may deadlock.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child: only calls that are safe after fork, until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (::getppid() != parent)
            ::_exit(ExecFailed);
        // As from an interactive shell: Ctrl-C and SIGTERM at their defaults.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // A blocked signal stays blocked across exec, so an inherited mask could keep SIGINT from
        // ever reaching the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Reading standard input gives end of file at once. The copies made by dup2 lose the
        // close-on-exec flag, so only these three survive the exec.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
            ::dup2(outFds[1], STDOUT_FILENO) < 0 || ::dup2(errFds[1], STDERR_FILENO) < 0)
            ::_exit(ExecFailed);
        ::execv(argv[0], argv.data());
        ::_exit(ExecFailed);
    }
    ::close(outFds[1]);
    ::close(errFds[1]);
    // The write ends had to be closed in the parent first: while one stays open, the reader never
    // sees the end of that stream.
    if (pid < 0) {
        ::close(outFds[0]);
        ::close(errFds[0]);
        return;
    }
    pid_ = pid;
    // The thread takes over both read ends and closes them itself.
    reader_ = std::thread([this, out = outFds[0], err = errFds[0]] { ReadLoop(out, err); });
}

// An unreaped child is killed and reaped first, which ends its streams and lets the reader finish.
// The join must come before the members go, since the thread uses them.
CliProcess::~CliProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (reader_.joinable())
        reader_.join();
}

void CliProcess::ReadLoop(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* targets[2] = {&out_, &err_};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor and reports a hang-up unasked, so any nonzero event
            // leads to a read.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[ReadChunk];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) { // a terminal whose other side has closed answers EIO
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                targets[i]->append(buffer, static_cast<std::size_t>(n));
            }
            changed_.notify_all();
        }
    }
    // Finds something to close only when poll itself failed; otherwise both are already -1.
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool CliProcess::WaitForStderr(const std::function<bool(const std::string&)>& ready,
                               std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // `ready` runs with the mutex held, so it must not call Stdout() or Stderr(), which lock it
    // too.
    changed_.wait_for(lock, bound, [&] { return ready(err_) || closed_; });
    return ready(err_);
}

// Once the child is reaped its id may belong to another process, so nothing is sent after that.
void CliProcess::Signal(int signal) {
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal);
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds bound) {
    if (pid_ <= 0)
        return std::nullopt;
    if (status_)
        return status_;
    // Its streams close when it ends: wait for that, then reap it.
    bool ended;
    {
        std::unique_lock lock(mutex_);
        // The wait is on the streams because waitpid has no time limit. The inner block frees the
        // mutex before the reaping.
        ended = changed_.wait_for(lock, bound, [&] { return closed_; });
    }
    if (!ended)
        ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status passes as it is; death by SIGKILL, signal 9, gives 128 + 9 = 137. It is
    // stored even after a timeout, so a later call returns 137 where this one returns empty.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : SignalledBase + WTERMSIG(status);
    if (!ended)
        return std::nullopt;
    return status_;
}

std::string CliProcess::Stdout() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string CliProcess::Stderr() const {
    std::lock_guard lock(mutex_);
    return err_;
}

// Waits before copying the texts, so they are complete when the program ended in time.
CliResult RunCli(std::vector<std::string> args) {
    CliProcess process(std::move(args));
    CliResult result;
    result.exitCode = process.Wait();
    result.out = process.Stdout();
    result.err = process.Stderr();
    return result;
}

} // namespace velcadi::clitest
