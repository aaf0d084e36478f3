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
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

    // Returns 0 or the errno of _close.
    int Close() {
        if (FFd < 0)
            return 0;
        const int Result = ::_close(FFd);
        FFd = -1;
        return Result == 0 ? 0 : errno;
    }

private:
    int FFd;
};

// Owns one Windows handle.
struct THandleCloser {
    void operator()(HANDLE Handle) const { (void)CloseHandle(Handle); }
};
using THandle = std::unique_ptr<void, THandleCloser>;

// The largest count one _read or _write takes.
constexpr std::size_t LargestTransfer = INT_MAX;

// Paths arrive as UTF-8 (what the window and the dump code pass), or in the
// ANSI code page (what a program's arguments are on Windows) when they are
// not valid UTF-8. Empty when neither converts.
std::wstring Widen(const char* Path) {
    for (const UINT CodePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD Flags = CodePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int Length = MultiByteToWideChar(CodePage, Flags, Path, -1, nullptr, 0);
        if (Length <= 0)
            continue;
        std::wstring Wide(static_cast<std::size_t>(Length), L'\0');
        if (MultiByteToWideChar(CodePage, Flags, Path, -1, Wide.data(), Length) != Length)
            continue;
        Wide.resize(static_cast<std::size_t>(Length) - 1); // the terminating NUL
        return Wide;
    }
    return {};
}

// The errno that stands for a Windows error, for the messages of DumpFile.h.
int ErrnoOf(DWORD Error) {
    switch (Error) {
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
long long ReadFully(int Fd, char* Buffer, std::size_t Size) {
    std::size_t Done = 0;
    while (Done < Size) {
        const auto Chunk = static_cast<unsigned>(std::min(Size - Done, LargestTransfer));
        const int Got = ::_read(Fd, Buffer + Done, Chunk);
        if (Got == 0)
            break;
        if (Got < 0)
            return -1;
        Done += static_cast<std::size_t>(Got);
    }
    return static_cast<long long>(Done);
}

ssize_t SystemWrite(int Fd, const void* Data, std::size_t Count) {
    return ::_write(Fd, Data, static_cast<unsigned>(std::min(Count, LargestTransfer)));
}

// Flushes the file's bytes to the device, as fsync does.
int SystemSync(int Fd) {
    const auto Handle = reinterpret_cast<HANDLE>(::_get_osfhandle(Fd));
    if (Handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (!FlushFileBuffers(Handle)) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    return 0;
}

std::wstring::size_type LastSeparator(const std::wstring& Path) {
    return Path.find_last_of(L"\\/");
}

// Creates a new, empty file beside Path. Returns its descriptor, its name in
// TempPath.
int CreateTemporaryBeside(const std::wstring& Path, std::wstring& TempPath) {
    static std::atomic<unsigned> Counter{0};
    const auto Slash = LastSeparator(Path);
    const std::wstring Folder = Slash == std::wstring::npos ? L"" : Path.substr(0, Slash + 1);
    const std::wstring Name = Slash == std::wstring::npos ? Path : Path.substr(Slash + 1);
    LARGE_INTEGER Now{};
    (void)QueryPerformanceCounter(&Now);
    constexpr int Attempts = 100;
    for (int Attempt = 0; Attempt < Attempts; ++Attempt) {
        TempPath = Folder + L"." + Name + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                   std::to_wstring(Now.QuadPart) + L"." + std::to_wstring(Counter++) + L".tmp";
        const int Fd =
            ::_wopen(TempPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
        if (Fd >= 0 || errno != EEXIST)
            return Fd;
    }
    errno = EEXIST;
    return -1;
}

// The file a symbolic link or junction leads to; empty when it cannot be found.
std::wstring FinalPath(const std::wstring& Path) {
    THandle File(CreateFileW(Path.c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (File.get() == INVALID_HANDLE_VALUE) {
        (void)File.release();
        return {};
    }
    const DWORD Length = GetFinalPathNameByHandleW(File.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (Length == 0)
        return {};
    std::wstring Final(Length, L'\0');
    const DWORD Written =
        GetFinalPathNameByHandleW(File.get(), Final.data(), Length, FILE_NAME_NORMALIZED);
    if (Written == 0 || Written >= Length)
        return {};
    Final.resize(Written);
    return Final;
}

} // namespace

const TFileWriter SystemFileWriter{SystemWrite, SystemSync};

TDumpFileStatus ReadDumpFile(const char* Path, std::span<char> Scratch) {
    const std::wstring WidePath = Widen(Path);
    if (WidePath.empty())
        return DumpFileFailure(TDumpFileResult::OpenFailed, ENOENT);
    // Binary: text mode would drop carriage returns and stop at the first 0x1A.
    TFd File(::_wopen(WidePath.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (!File.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    // A console, a printer port or a pipe is no file: reading it could block.
    const auto Handle = reinterpret_cast<HANDLE>(::_get_osfhandle(File.Get()));
    if (Handle == INVALID_HANDLE_VALUE)
        return DumpFileFailure(TDumpFileResult::ReadFailed, EBADF);
    if (GetFileType(Handle) != FILE_TYPE_DISK)
        return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
    struct _stat64 Info {};
    if (::_fstat64(File.Get(), &Info) != 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if ((Info.st_mode & _S_IFMT) != _S_IFREG)
        return DumpFileFailure(TDumpFileResult::NotRegularFile, 0);
    if (Info.st_size < 0 || static_cast<unsigned long long>(Info.st_size) > Scratch.size())
        return DumpFileFailure(TDumpFileResult::TooLarge, 0);

    const long long Got = ReadFully(File.Get(), Scratch.data(), Scratch.size());
    if (Got < 0)
        return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
    if (static_cast<std::size_t>(Got) == Scratch.size()) {
        // The file may have grown since _fstat64: one byte more means too large.
        char Probe;
        const long long More = ReadFully(File.Get(), &Probe, 1);
        if (More < 0)
            return DumpFileFailure(TDumpFileResult::ReadFailed, errno);
        if (More > 0)
            return DumpFileFailure(TDumpFileResult::TooLarge, 0);
    }
    return CheckDumpRead(Scratch.first(static_cast<std::size_t>(Got)));
}

TDumpFileStatus WriteDumpFile(const char* Path, std::span<const char> Data,
                              const TFileWriter& Writer) {
    std::wstring Target = Widen(Path);
    if (Target.empty())
        return DumpFileFailure(TDumpFileResult::OpenFailed, ENOENT);
    const DWORD Attributes = GetFileAttributesW(Target.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return DumpFileFailure(TDumpFileResult::OpenFailed, EISDIR);
        // Opening for writing would fail here, and so does the save.
        if ((Attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return DumpFileFailure(TDumpFileResult::OpenFailed, EACCES);
        if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            Target = FinalPath(Target);
            if (Target.empty())
                return DumpFileFailure(TDumpFileResult::OpenFailed, ErrnoOf(GetLastError()));
        }
    } else if (const DWORD Error = GetLastError(); Error != ERROR_FILE_NOT_FOUND) {
        return DumpFileFailure(TDumpFileResult::OpenFailed, ErrnoOf(Error));
    }

    std::wstring TempPath;
    TFd Temp(CreateTemporaryBeside(Target, TempPath));
    if (!Temp.Valid())
        return DumpFileFailure(TDumpFileResult::OpenFailed, errno);

    auto Abandon = [&](TDumpFileResult Result, int Error) {
        Temp.Close();
        (void)::_wunlink(TempPath.c_str());
        return DumpFileFailure(Result, Error);
    };

    // The new file gets its folder's access rights, as a file saved in place would.
    if (!WriteFully(Writer, Temp.Get(), Data.data(), Data.size()))
        return Abandon(TDumpFileResult::WriteFailed, errno);
    if (Writer.Sync(Temp.Get()) != 0)
        return Abandon(TDumpFileResult::SyncFailed, errno);
    if (const int Error = Temp.Close(); Error != 0)
        return Abandon(TDumpFileResult::WriteFailed, Error);
    // Replaces an existing file in one step (rename refuses to), and returns
    // once the move is on the device.
    if (!MoveFileExW(TempPath.c_str(), Target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Abandon(TDumpFileResult::RenameFailed, ErrnoOf(GetLastError()));
    return TDumpFileStatus{};
}
