#include "app/DumpFile.h"

#include "app/DumpBuffers.h"
#include "app/DumpFileSteps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

TDumpFileStatus DumpFileFailure(TDumpFileResult Result, int Error) {
    TDumpFileStatus Status;
    Status.Result = Result;
    Status.Error = Error;
    return Status;
}

bool WriteFully(const TFileWriter& Writer, int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t Put = Writer.Write(Fd, Data, Size);
        if (Put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (Put == 0) {
            errno = EIO;
            return false;
        }
        Data += Put;
        Size -= static_cast<std::size_t>(Put);
    }
    return true;
}

TDumpFileStatus CheckDumpRead(std::span<const char> Bytes) {
    const int Scanned = static_cast<int>(std::min<std::size_t>(Bytes.size(), DumpScanLength));
    if (!ContainsSysexEnd(Bytes.data(), Scanned))
        return DumpFileFailure(TDumpFileResult::NoSysexEnd, 0);
    TDumpFileStatus Status;
    Status.Length = Bytes.size();
    return Status;
}

std::string DescribeWriteFailure(const TDumpFileStatus& Status) {
    const std::string Reason = Status.Error ? std::string(": ") + std::strerror(Status.Error) : "";
    switch (Status.Result) {
    case TDumpFileResult::OpenFailed:
        return "Cannot open output file.";
    case TDumpFileResult::SyncFailed:
        return "Cannot flush output file" + Reason + ".";
    case TDumpFileResult::RenameFailed:
        return "Cannot replace output file" + Reason + ".";
    case TDumpFileResult::Ok:
        return "";
    default:
        return "Cannot write output file" + Reason + ".";
    }
}
