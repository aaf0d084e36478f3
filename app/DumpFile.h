#pragma once

// Reading and writing dump files (.syx): the raw bytes of SysEx messages,
// with no header of the program's own. These functions touch no dump buffer
// and no window, so that tests and fuzzers can call them directly.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

enum class TDumpFileResult {
    Ok,
    OpenFailed,     // missing, unreadable, or the target cannot be created
    NotRegularFile, // a folder, a FIFO, a device... (read, or an existing target)
    TooLarge,       // more bytes than the buffer holds
    ReadFailed,
    Empty,          // no byte at all
    NoSysexStart,   // the first byte is not a SysEx start (F0)
    NoSysexEnd,     // no SysEx end (F7) at all
    EndBeyondDump,  // a SysEx end, but only past the bytes a dump may hold
    ShortFirstDump, // the first message is shorter than ShortestDumpLength
    WriteFailed,
    SyncFailed,
    RenameFailed,
};

// The shortest dump a file may begin with: an output port sends no shorter
// block, so a shorter one could never leave.
constexpr std::size_t ShortestDumpLength = 3;

struct TDumpFileStatus {
    TDumpFileResult result = TDumpFileResult::Ok;
    int error = 0;          // errno of the failing call, 0 when there was none
    std::size_t length = 0; // bytes read (ReadDumpFile only)

    bool Ok() const { return result == TDumpFileResult::Ok; }
};

// Reads the whole file at Path into Scratch. Succeeds only for a dump file: a
// regular file of at most Scratch.size() bytes, read completely, that starts
// with a SysEx start and whose first message (up to the first SysEx end within
// the part of it that the dump length rule scans) is at least
// ShortestDumpLength bytes; on success Length is the file's size. Scratch is a
// work area: on failure its content is unspecified. Never blocks on a FIFO or
// a device. Path is bytes as the file system takes them (see WriteDumpFile for
// Windows). Any thread.
TDumpFileStatus ReadDumpFile(const char* path, std::span<char> scratch);

// Why ReadDumpFile refused a file, in words for the user, the same in the
// window and in velcadi-cli: "not a regular file", "no SysEx end (F7)", the
// system's words for a call that failed ("No such file or directory")... Empty
// for Ok. Any thread.
std::string DescribeReadFailure(const TDumpFileStatus& status);

// The calls that put bytes on disk, replaceable so that tests can make them fail.
struct TFileWriter {
    ssize_t (*write)(int fd, const void* data, std::size_t count);
    int (*sync)(int fd);
};
extern const TFileWriter SystemFileWriter;

// Replaces the file at Path with exactly Data. The bytes go to a new file in
// the same folder, whose name fits the folder's name limit whenever Path's
// does, are flushed to the device and then renamed over Path, so that a
// failure at any point leaves an existing file as it was and no new file
// behind. On POSIX systems the new file keeps an existing file's permission
// bits; on Windows it gets its folder's access rights, and a read-only target
// is refused. A symbolic link is written through to the file it names. A
// target that exists and is not a regular file (a folder, a device such as
// /dev/null, a FIFO) is refused as NotRegularFile before anything is written;
// one that cannot be written is refused as OpenFailed. Path is bytes as the
// file system takes them on POSIX systems; on Windows UTF-8, or the ANSI code
// page where it is not UTF-8. Any thread.
TDumpFileStatus WriteDumpFile(const char* path, std::span<const char> data,
                              const TFileWriter& writer = SystemFileWriter);

// What failed in a write, as the window's File Error box heads it:
// "Cannot open output file." (also for a target that is no regular file),
// "Cannot write output file.", "Cannot flush output file." or "Cannot replace
// output file.". Empty for Ok. Any thread.
std::string WriteFailureHeading(const TDumpFileStatus& status);

// Why a write failed, in words for the user, the same in the window and in
// velcadi-cli: "a folder, not a file", "not a regular file (a device, a FIFO
// or a socket)", or the system's words ("No space left on device"). Empty for
// Ok. Any thread.
std::string DescribeWriteFailure(const TDumpFileStatus& status);

// The one line for standard error about a failed write of Path: the heading,
// then Path and the reason, as in
// "Cannot open output file. '/dev/null': not a regular file (...)". Any thread.
std::string WriteFailureLine(const TDumpFileStatus& status, std::string_view path);
