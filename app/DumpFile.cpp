/*
 * Holds the steps of dump file access that need no platform call of their own: the write loop, the
 * check of the bytes read and the wording of write failures. Results travel as a TDumpFileStatus.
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
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return need not set errno, and retrying it could loop forever.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        // After a short write of 1000 out of 2055 bytes, the next call gets the remaining 1055.
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

TDumpFileStatus CheckDumpRead(std::span<const char> bytes) {
    // A file that fills all SysexBufferSize bytes is scanned without its last one, so an end found
    // only there does not count.
    const int scanned = static_cast<int>(std::min<std::size_t>(bytes.size(), DumpScanLength));
    if (!ContainsSysexEnd(bytes.data(), scanned))
        return DumpFileFailure(TDumpFileResult::NoSysexEnd, 0);
    TDumpFileStatus status;
    status.length = bytes.size();
    return status;
}

std::string DescribeWriteFailure(const TDumpFileStatus& status) {
    const std::string reason = status.error ? std::string(": ") + std::strerror(status.error) : "";
    switch (status.result) {
    case TDumpFileResult::OpenFailed:
        return "Cannot open output file.";
    case TDumpFileResult::SyncFailed:
        return "Cannot flush output file" + reason + ".";
    case TDumpFileResult::RenameFailed:
        return "Cannot replace output file" + reason + ".";
    case TDumpFileResult::Ok:
        return "";
    default:
        return "Cannot write output file" + reason + ".";
    }
}
