#pragma once

// The steps of reading and writing dump files that every platform shares;
// DumpFilePosix.cpp and DumpFileWin.cpp do the rest with the system's calls.

#include "app/DumpFile.h"

#include <algorithm>
#include <cstddef>
#include <span>

TDumpFileStatus DumpFileFailure(TDumpFileResult result, int error);

// Writes all of Data through Writer, again after EINTR and after short
// writes. False with errno set on failure (EIO when nothing went).
bool WriteFully(const TFileWriter& writer, int fd, const char* data, std::size_t size);

// A whole file's bytes, read: Ok with their length when they are a dump file
// (see ReadDumpFile), else the first rule they break.
TDumpFileStatus CheckDumpRead(std::span<const char> bytes);

// The name of a new file beside a target named Name (its last component)
// that fits a folder whose names hold at most NameMax bytes (or characters):
// "." + Name + Suffix, with as much of Name's end left out as the limit asks.
// A cut never splits a character: Continues says whether a unit of Name
// continues the character before it. Any thread.
template <class TString, class TContinues>
TString TemporaryName(const TString& name, const TString& suffix, std::size_t nameMax,
                      TContinues continues) {
    const std::size_t room = nameMax > suffix.size() + 1 ? nameMax - suffix.size() - 1 : 0;
    std::size_t kept = std::min(name.size(), room);
    while (kept > 0 && kept < name.size() && continues(name[kept]))
        --kept;
    TString result(1, '.');
    result += name.substr(0, kept);
    result += suffix;
    return result;
}
