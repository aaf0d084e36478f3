#include "app/DumpFile.h"

#include "app/DumpFileSteps.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Owns one open file descriptor.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

    // Returns 0 or the errno of close(), which can report a delayed write error.
    int Close() {
        if (FFd < 0)
            return 0;
        const int Result = ::close(FFd);
        FFd = -1;
        return Result == 0 ? 0 : errno;
    }

private:
    int FFd;
};

// Reads until Buffer is full or the file ends; returns the byte count or -1.
ssize_t ReadFully(int Fd, char* Buffer, std::size_t Size) {
    std::size_t Done = 0;
    while (Done < Size) {
        const ssize_t Got = ::read(Fd, Buffer + Done, Size - Done);
        if (Got == 0)
            break;
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        Done += static_cast<std::size_t>(Got);
    }
    return static_cast<ssize_t>(Done);
}

std::string FolderOf(const std::string& Path) {
    const auto Slash = Path.rfind('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Creates a new, empty file beside Path with the mode a plain create would
// give (0666 less the umask). Returns its descriptor, its name in TempPath.
int CreateTemporaryBeside(const std::string& Path, std::string& TempPath) {
    static std::atomic<unsigned> Counter{0};
    const auto Slash = Path.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "" : Path.substr(0, Slash + 1);
    const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    constexpr int Attempts = 100;
    for (int Attempt = 0; Attempt < Attempts; ++Attempt) {
        TempPath = Folder + "." + Name + "." + std::to_string(::getpid()) + "." +
                   std::to_string(Now.tv_nsec) + "." + std::to_string(Counter++) + ".tmp";
        const int Fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd >= 0 || errno != EEXIST)
            return Fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes a completed rename durable. The new file's bytes are already on the
// device and the rename has happened, so a folder that cannot be flushed (some
// file systems refuse fsync on a folder) does not make the save a failure.
void SyncFolder(const std::string& Folder) {
    TFd Dir(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Dir.Valid())
        (void)::fsync(Dir.Get());
}

} // namespace

const TFileWriter SystemFileWriter{::write, ::fsync};

TDumpFileStatus ReadDumpFile(const char* Path, std::span<char> Scratch) {
    // O_NONBLOCK: opening a FIFO with no writer must not hang the window.
    TFd File(::open(Path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!File.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    struct stat Info {};
    if (::fstat(File.Get(), &Info) != 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if (!S_ISREG(Info.st_mode))
        return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
    if (Info.st_size < 0 || static_cast<std::size_t>(Info.st_size) > Scratch.size())
        return DumpFileFailure(TDumpFileResult::TooLarge, 0);

    const ssize_t Got = ReadFully(File.Get(), Scratch.data(), Scratch.size());
    if (Got < 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if (static_cast<std::size_t>(Got) == Scratch.size()) {
        // The file may have grown since fstat: one byte more means too large.
        char Probe;
        const ssize_t More = ReadFully(File.Get(), &Probe, 1);
        if (More < 0)
            return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
        if (More > 0)
            return DumpFileFailure(TDumpFileResult::TooLarge, 0);
    }

    return CheckDumpRead(Scratch.first(static_cast<std::size_t>(Got)));
}

TDumpFileStatus WriteDumpFile(const char* Path, std::span<const char> Data,
                              const TFileWriter& Writer) {
    std::string Target = Path;
    struct stat Existing {};
    const bool Exists = ::stat(Target.c_str(), &Existing) == 0;
    if (Exists) {
        if (!S_ISREG(Existing.st_mode))
            return DumpFileFailure(TDumpFileResult::OpenFailed,
                                   S_ISDIR(Existing.st_mode) ? EISDIR : EINVAL);
        // Opening for writing would fail here, and so does the save.
        if (::access(Target.c_str(), W_OK) != 0)
            return DumpFileFailure(TDumpFileResult::OpenFailed, errno);
        struct stat Link {};
        if (::lstat(Target.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
            char Resolved[PATH_MAX];
            if (!::realpath(Target.c_str(), Resolved))
                return DumpFileFailure(TDumpFileResult::OpenFailed, errno);
            Target = Resolved;
        }
    } else if (errno != ENOENT) {
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);
    }

    std::string TempPath;
    TFd Temp(CreateTemporaryBeside(Target, TempPath));
    if (!Temp.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    auto Abandon = [&](TDumpFileResult Result, int Error) {
        Temp.Close();
        ::unlink(TempPath.c_str());
        return DumpFileFailure(Result, Error);
    };

    if (Exists && ::fchmod(Temp.Get(), Existing.st_mode & 07777) != 0)
        return Abandon(TDumpFileResult::WriteFailed, errno);
    if (!WriteFully(Writer, Temp.Get(), Data.data(), Data.size()))
        return Abandon(TDumpFileResult::WriteFailed, errno);
    if (Writer.Sync(Temp.Get()) != 0)
        return Abandon(TDumpFileResult::SyncFailed, errno);
    if (const int Error = Temp.Close(); Error != 0)
        return Abandon(TDumpFileResult::WriteFailed, Error);
    if (::rename(TempPath.c_str(), Target.c_str()) != 0)
        return Abandon(TDumpFileResult::RenameFailed, errno);

    SyncFolder(FolderOf(Target));
    return TDumpFileStatus{};
}
