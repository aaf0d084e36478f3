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
    explicit TFd(int fd) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

    // Returns 0 or the errno of close(), which can report a delayed write error.
    int Close() {
        if (fd_ < 0)
            return 0;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Reads until Buffer is full or the file ends; returns the byte count or -1.
ssize_t ReadFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The longest name a folder takes where pathconf knows no limit: that of
// most file systems.
constexpr std::size_t FallbackNameMax = 255;

// The longest name, in bytes, that Folder takes.
std::size_t NameMaxOf(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : FallbackNameMax;
}

// Whether a byte of a UTF-8 name continues the character before it.
bool ContinuesCharacter(char byte) {
    constexpr unsigned ContinuationMask = 0xC0;
    constexpr unsigned ContinuationBits = 0x80;
    return (static_cast<unsigned char>(byte) & ContinuationMask) == ContinuationBits;
}

// Creates a new, empty file beside Path with the mode a plain create would
// give (0666 less the umask). Returns its descriptor, its name in TempPath.
int CreateTemporaryBeside(const std::string& path, std::string& tempPath) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t nameMax = NameMaxOf(FolderOf(path));
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const std::string suffix = "." + std::to_string(::getpid()) + "." +
                                   std::to_string(now.tv_nsec) + "." + std::to_string(counter++) +
                                   ".tmp";
        tempPath = folder + TemporaryName(name, suffix, nameMax, ContinuesCharacter);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes a completed rename durable. The new file's bytes are already on the
// device and the rename has happened, so a folder that cannot be flushed (some
// file systems refuse fsync on a folder) does not make the save a failure.
void SyncFolder(const std::string& folder) {
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        (void)::fsync(dir.Get());
}

} // namespace

const TFileWriter SystemFileWriter{::write, ::fsync};

TDumpFileStatus ReadDumpFile(const char* path, std::span<char> scratch) {
    // O_NONBLOCK: opening a FIFO with no writer must not hang the window.
    TFd file(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if (!S_ISREG(info.st_mode))
        return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > scratch.size())
        return DumpFileFailure(TDumpFileResult::TooLarge, 0);

    const ssize_t got = ReadFully(file.Get(), scratch.data(), scratch.size());
    if (got < 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if (static_cast<std::size_t>(got) == scratch.size()) {
        // The file may have grown since fstat: one byte more means too large.
        char probe;
        const ssize_t more = ReadFully(file.Get(), &probe, 1);
        if (more < 0)
            return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
        if (more > 0)
            return DumpFileFailure(TDumpFileResult::TooLarge, 0);
    }

    return CheckDumpRead(scratch.first(static_cast<std::size_t>(got)));
}

TDumpFileStatus WriteDumpFile(const char* path, std::span<const char> data,
                              const TFileWriter& writer) {
    std::string target = path;
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        // Renaming over a device or a folder is not what a save means, and
        // writing into one in place breaks the promise of a complete file.
        if (!S_ISREG(existing.st_mode))
            return DumpFileFailure(TDumpFileResult::NotRegularFile,
                                   S_ISDIR(existing.st_mode) ? EISDIR : 0);
        // Opening for writing would fail here, and so does the save.
        if (::access(target.c_str(), W_OK) != 0)
            return DumpFileFailure(TDumpFileResult::OpenFailed, errno);
        struct stat link {};
        if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(target.c_str(), resolved))
                return DumpFileFailure(TDumpFileResult::OpenFailed, errno);
            target = resolved;
        }
    } else if (errno != ENOENT) {
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);
    }

    std::string tempPath;
    TFd temp(CreateTemporaryBeside(target, tempPath));
    if (!temp.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    auto abandon = [&](TDumpFileResult result, int error) {
        temp.Close();
        ::unlink(tempPath.c_str());
        return DumpFileFailure(result, error);
    };

    if (exists && ::fchmod(temp.Get(), existing.st_mode & 07777) != 0)
        return abandon(TDumpFileResult::WriteFailed, errno);
    if (!WriteFully(writer, temp.Get(), data.data(), data.size()))
        return abandon(TDumpFileResult::WriteFailed, errno);
    if (writer.sync(temp.Get()) != 0)
        return abandon(TDumpFileResult::SyncFailed, errno);
    if (const int error = temp.Close(); error != 0)
        return abandon(TDumpFileResult::WriteFailed, error);
    if (::rename(tempPath.c_str(), target.c_str()) != 0)
        return abandon(TDumpFileResult::RenameFailed, errno);

    SyncFolder(FolderOf(target));
    return TDumpFileStatus{};
}
