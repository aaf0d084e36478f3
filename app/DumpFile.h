#pragma once

// Reading and writing dump files (.syx): the raw bytes of SysEx messages,
// with no header of the program's own. These functions touch no dump buffer
// and no window, so that tests and fuzzers can call them directly.

#include <cstddef>
#include <span>
#include <string>
#include <sys/types.h>

enum class TDumpFileResult {
    Ok,
    OpenFailed,     // missing, unreadable, or the target cannot be created
    NotRegularFile, // a folder, a FIFO, a device...
    TooLarge,       // more bytes than the buffer holds
    ReadFailed,
    NoSysexEnd, // no SysEx end where the dump length rule would find it
    WriteFailed,
    SyncFailed,
    RenameFailed,
};

struct TDumpFileStatus {
    TDumpFileResult result = TDumpFileResult::Ok;
    int error = 0;          // errno of the failing call, 0 when there was none
    std::size_t length = 0; // bytes read (ReadDumpFile only)

    bool Ok() const { return result == TDumpFileResult::Ok; }
};

// Reads the whole file at Path into Scratch. Succeeds only for a regular file
// of at most Scratch.size() bytes, read completely, that holds a SysEx end
// within the part of it that the dump length rule scans; on success Length is
// the file's size. Scratch is a work area: on failure its content is
// unspecified. Never blocks on a FIFO or a device.
TDumpFileStatus ReadDumpFile(const char* path, std::span<char> scratch);

// The calls that put bytes on disk, replaceable so that tests can make them fail.
struct TFileWriter {
    ssize_t (*write)(int fd, const void* data, std::size_t count);
    int (*sync)(int fd);
};
extern const TFileWriter SystemFileWriter;

// Replaces the file at Path with exactly Data. The bytes go to a new file in
// the same folder, are flushed to the device and then renamed over Path, so
// that a failure at any point leaves an existing file as it was. On POSIX
// systems the new file keeps an existing file's permission bits; on Windows
// it gets its folder's access rights, and a read-only target is refused. A
// symbolic link is written through to the file it names. A target that exists
// but cannot be written, or is not a regular file, is refused as OpenFailed.
// Path is UTF-8 (on Windows also the ANSI code page, where it is not UTF-8).
TDumpFileStatus WriteDumpFile(const char* path, std::span<const char> data,
                              const TFileWriter& writer = SystemFileWriter);

// One line for the user and for standard error about a failed write;
// OpenFailed gives "Cannot open output file.".
std::string DescribeWriteFailure(const TDumpFileStatus& status);
