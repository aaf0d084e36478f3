#pragma once

// The steps of reading and writing dump files that every platform shares;
// DumpFilePosix.cpp and DumpFileWin.cpp do the rest with the system's calls.

#include "app/DumpFile.h"

#include <cstddef>
#include <span>

TDumpFileStatus DumpFileFailure(TDumpFileResult result, int error);

// Writes all of Data through Writer, again after EINTR and after short
// writes. False with errno set on failure (EIO when nothing went).
bool WriteFully(const TFileWriter& writer, int fd, const char* data, std::size_t size);

// A whole file's bytes, read: Ok with their length when the part the dump
// length rule scans holds a SysEx end, NoSysexEnd otherwise.
TDumpFileStatus CheckDumpRead(std::span<const char> bytes);
