/*
 * Holds the platform-independent half of dump file handling: a loop that writes all bytes, the
 * checks on bytes already read, and the wording of failures. A failed check becomes a status with
 * a result and an errno, and the describing functions turn such a status into text without
 * changing it. The checks run in a fixed order, since later ones rely on what earlier ones
 * established.
 */
#include "app/DumpFile.h"

#include "app/DumpBuffers.h"
#include "app/DumpFileSteps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

TDumpFileStatus DumpFileFailure(TDumpFileResult result, int error) {
    TDumpFileStatus status;
    status.result = result;
    status.error = error;
    return status;
}

bool WriteFully(const TFileWriter& writer, int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = writer.write(fd, data, size);
        if (put < 0) {
            // An interrupted call wrote nothing, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of zero bytes sets no errno and could repeat forever, so it ends the loop as an
        // error.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        // If 40 of 100 bytes went, the next pass offers the remaining 60.
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

TDumpFileStatus CheckDumpRead(std::span<const char> bytes) {
    // This comes first because front() on an empty span is undefined.
    if (bytes.empty())
        return DumpFileFailure(TDumpFileResult::Empty, 0);
    if (static_cast<unsigned char>(bytes.front()) != SysexStart)
        return DumpFileFailure(TDumpFileResult::NoSysexStart, 0);
    const int scanned = static_cast<int>(std::min<std::size_t>(bytes.size(), DumpScanLength));
    if (!ContainsSysexEnd(bytes.data(), scanned)) {
        // The file is refused either way; this second scan only picks the more exact reason.
        const bool endBeyond =
            ContainsSysexEnd(bytes.data() + scanned, static_cast<int>(bytes.size()) - scanned);
        return DumpFileFailure(
            endBeyond ? TDumpFileResult::EndBeyondDump : TDumpFileResult::NoSysexEnd, 0);
    }
    // DumpLength is given no size, so it is called only after an end was found within the bytes.
    if (static_cast<std::size_t>(DumpLength(bytes.data())) < ShortestDumpLength)
        return DumpFileFailure(TDumpFileResult::ShortFirstDump, 0);
    TDumpFileStatus status;
    status.length = bytes.size();
    return status;
}

namespace {

std::string SystemWords(int error) {
    // The system's words for 0 would report success, so a failure without an errno is described as
    // EIO.
    return std::strerror(error != 0 ? error : EIO);
}

} // namespace

std::string DescribeReadFailure(const TDumpFileStatus& status) {
    switch (status.result) {
    case TDumpFileResult::Ok:
        return "";
    case TDumpFileResult::NotRegularFile:
        return "not a regular file";
    case TDumpFileResult::TooLarge:
        return "larger than " + std::to_string(SysexBufferSize) + " bytes";
    case TDumpFileResult::Empty:
        return "empty";
    case TDumpFileResult::NoSysexStart:
        return "not a SysEx file (it does not start with F0)";
    case TDumpFileResult::NoSysexEnd:
        return "no SysEx end (F7)";
    case TDumpFileResult::EndBeyondDump:
        return "its SysEx end (F7) comes after the " + std::to_string(DumpScanLength) +
               " bytes a dump may hold";
    case TDumpFileResult::ShortFirstDump:
        // A file that starts with F0 is this short only as F0 F7.
        return "its first message is only " + std::to_string(ShortestDumpLength - 1) +
               " bytes; a dump has at least " + std::to_string(ShortestDumpLength);
    default:
        return SystemWords(status.error);
    }
}

std::string WriteFailureHeading(const TDumpFileStatus& status) {
    switch (status.result) {
    case TDumpFileResult::Ok:
        return "";
    case TDumpFileResult::OpenFailed:
    case TDumpFileResult::NotRegularFile:
        return "Cannot open output file.";
    case TDumpFileResult::SyncFailed:
        return "Cannot flush output file.";
    case TDumpFileResult::RenameFailed:
        return "Cannot replace output file.";
    default:
        return "Cannot write output file.";
    }
}

std::string DescribeWriteFailure(const TDumpFileStatus& status) {
    switch (status.result) {
    case TDumpFileResult::Ok:
        return "";
    case TDumpFileResult::NotRegularFile:
        // Folders and devices share one result; only EISDIR tells them apart.
        return status.error == EISDIR ? "a folder, not a file"
                                      : "not a regular file (a device, a FIFO or a socket)";
    default:
        return SystemWords(status.error);
    }
}

std::string WriteFailureLine(const TDumpFileStatus& status, std::string_view path) {
    if (status.Ok())
        return "";
    // WriteFailed with ENOSPC for a.syx reads: Cannot write output file. 'a.syx': No space left on
    // device.
    return WriteFailureHeading(status) + " '" + std::string(path) +
           "': " + DescribeWriteFailure(status);
}
