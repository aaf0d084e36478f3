#include "app/DumpFile.h"

#include "app/DumpFileSteps.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// Owns one open C runtime file descriptor.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

    // Returns 0 or the errno of _close.
    int Close() {
        if (fd_ < 0)
            return 0;
        const int result = ::_close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Owns one Windows handle.
struct THandleCloser {
    void operator()(HANDLE handle) const { (void)CloseHandle(handle); }
};
using THandle = std::unique_ptr<void, THandleCloser>;

// The largest count one _read or _write takes.
constexpr std::size_t LargestTransfer = INT_MAX;

// Paths arrive as UTF-8 (what the window and the dump code pass), or in the
// ANSI code page (what a program's arguments are on Windows) when they are
// not valid UTF-8. Empty when neither converts.
std::wstring Widen(const char* path) {
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
        if (length <= 0)
            continue;
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (MultiByteToWideChar(codePage, flags, path, -1, wide.data(), length) != length)
            continue;
        wide.resize(static_cast<std::size_t>(length) - 1); // the terminating NUL
        return wide;
    }
    return {};
}

// The errno that stands for a Windows error, for the messages of DumpFile.h.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

// Reads until Buffer is full or the file ends; returns the byte count or -1.
long long ReadFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<unsigned>(std::min(size - done, LargestTransfer));
        const int got = ::_read(fd, buffer + done, chunk);
        if (got == 0)
            break;
        if (got < 0)
            return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

ssize_t SystemWrite(int fd, const void* data, std::size_t count) {
    return ::_write(fd, data, static_cast<unsigned>(std::min(count, LargestTransfer)));
}

// Flushes the file's bytes to the device, as fsync does.
int SystemSync(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (!FlushFileBuffers(handle)) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    return 0;
}

std::wstring::size_type LastSeparator(const std::wstring& path) {
    return path.find_last_of(L"\\/");
}

// The longest name, in UTF-16 units, that NTFS, FAT and exFAT folders take.
constexpr std::size_t NameMax = 255;

// Whether a UTF-16 unit continues the character before it (a low surrogate).
bool ContinuesCharacter(wchar_t unit) {
    constexpr wchar_t FirstLowSurrogate = 0xDC00;
    constexpr wchar_t LastLowSurrogate = 0xDFFF;
    return unit >= FirstLowSurrogate && unit <= LastLowSurrogate;
}

// Creates a new, empty file beside Path. Returns its descriptor, its name in
// TempPath.
int CreateTemporaryBeside(const std::wstring& path, std::wstring& tempPath) {
    static std::atomic<unsigned> counter{0};
    const auto slash = LastSeparator(path);
    const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Where long paths are not enabled, Windows takes no path of MAX_PATH
    // characters or more: the new file's is no longer than that or the target's.
    const std::size_t longestPath = std::max(path.size(), static_cast<std::size_t>(MAX_PATH - 1));
    const std::size_t nameMax =
        std::min(NameMax, longestPath > folder.size() ? longestPath - folder.size() : 0);
    LARGE_INTEGER now{};
    (void)QueryPerformanceCounter(&now);
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const std::wstring suffix = L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                                    std::to_wstring(now.QuadPart) + L"." +
                                    std::to_wstring(counter++) + L".tmp";
        tempPath = folder + TemporaryName(name, suffix, nameMax, ContinuesCharacter);
        const int fd =
            ::_wopen(tempPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The file a symbolic link or junction leads to; empty when it cannot be found.
std::wstring FinalPath(const std::wstring& path) {
    THandle file(CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        (void)file.release();
        return {};
    }
    const DWORD length = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (length == 0)
        return {};
    std::wstring final(length, L'\0');
    const DWORD written =
        GetFinalPathNameByHandleW(file.get(), final.data(), length, FILE_NAME_NORMALIZED);
    if (written == 0 || written >= length)
        return {};
    final.resize(written);
    return final;
}

// Whether Path, which exists, is a file on a disk rather than a device.
bool IsDiskFile(const std::wstring& path) {
    THandle file(CreateFileW(path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        (void)file.release();
        return true; // the save finds out itself why it cannot be written
    }
    return GetFileType(file.get()) == FILE_TYPE_DISK;
}

} // namespace

const TFileWriter SystemFileWriter{SystemWrite, SystemSync};

TDumpFileStatus ReadDumpFile(const char* path, std::span<char> scratch) {
    const std::wstring widePath = Widen(path);
    if (widePath.empty())
        return DumpFileFailure(TDumpFileResult::OpenFailed, ENOENT);
    // Binary: text mode would drop carriage returns and stop at the first 0x1A.
    TFd file(::_wopen(widePath.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (!file.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    // A console, a printer port or a pipe is no file: reading it could block.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Get()));
    if (handle == INVALID_HANDLE_VALUE)
        return DumpFileFailure(TDumpFileResult::ReadFailed, EBADF);
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
    struct _stat64 info {};
    if (::_fstat64(file.Get(), &info) != 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if ((info.st_mode & _S_IFMT) != _S_IFREG)
        return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > scratch.size())
        return DumpFileFailure(TDumpFileResult::TooLarge, 0);

    const long long got = ReadFully(file.Get(), scratch.data(), scratch.size());
    if (got < 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if (static_cast<std::size_t>(got) == scratch.size()) {
        // The file may have grown since _fstat64: one byte more means too large.
        char probe;
        const long long more = ReadFully(file.Get(), &probe, 1);
        if (more < 0)
            return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
        if (more > 0)
            return DumpFileFailure(TDumpFileResult::TooLarge, 0);
    }
    return CheckDumpRead(scratch.first(static_cast<std::size_t>(got)));
}

TDumpFileStatus WriteDumpFile(const char* path, std::span<const char> data,
                              const TFileWriter& writer) {
    std::wstring target = Widen(path);
    if (target.empty())
        return DumpFileFailure(TDumpFileResult::OpenFailed, ENOENT);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return DumpFileFailure(TDumpFileResult::NotRegularFile, EISDIR);
        // A device name (NUL, CON, COM1) is no file to replace.
        if (!IsDiskFile(target))
            return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
        // Opening for writing would fail here, and so does the save.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return DumpFileFailure(TDumpFileResult::OpenFailed, EACCES);
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            target = FinalPath(target);
            if (target.empty())
                return DumpFileFailure(TDumpFileResult::OpenFailed, ErrnoOf(GetLastError()));
        }
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return DumpFileFailure(TDumpFileResult::OpenFailed, ErrnoOf(error));
    }

    std::wstring tempPath;
    TFd temp(CreateTemporaryBeside(target, tempPath));
    if (!temp.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    auto abandon = [&](TDumpFileResult result, int error) {
        temp.Close();
        (void)::_wunlink(tempPath.c_str());
        return DumpFileFailure(result, error);
    };

    // The new file gets its folder's access rights, as a file saved in place would.
    if (!WriteFully(writer, temp.Get(), data.data(), data.size()))
        return abandon(TDumpFileResult::WriteFailed, errno);
    if (writer.sync(temp.Get()) != 0)
        return abandon(TDumpFileResult::SyncFailed, errno);
    if (const int error = temp.Close(); error != 0)
        return abandon(TDumpFileResult::WriteFailed, error);
    // Replaces an existing file in one step (rename refuses to), and returns
    // once the move is on the device.
    if (!MoveFileExW(tempPath.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(TDumpFileResult::RenameFailed, ErrnoOf(GetLastError()));
    return TDumpFileStatus{};
}
