#pragma once

// The backups velcadi-cli backup keeps in a folder: one file a dump, named
// for its model and the time it came ("belmic-2027-01-03T101500.syx"), and
// a line for each in the folder's SHA256SUMS, which `sha256sum -c` reads.

#include "app/DumpFile.h"

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// The checksum file's name in a backup folder.
constexpr const char* ChecksumFileName = "SHA256SUMS";

struct TBackupResult {
    enum class TKind {
        Written,   // Name was written, with its checksum line
        Unchanged, // the dump is the newest backup's, Name: nothing was written
        Failed,    // Path could not be written (Status says why); nothing of the dump was kept
    };
    TKind kind = TKind::Failed;
    std::string name;
    std::filesystem::path path;
    TDumpFileStatus status;
    // Older backups of the model that --keep removed, oldest first.
    std::vector<std::string> removed;
};

// The name of the backup of Model (its identifier byte) made at Now, in
// local time; Sequence above 1 for a second backup within the same second.
std::string BackupName(unsigned char model, std::chrono::system_clock::time_point now,
                       int sequence = 1);

// Keeps Dump (a whole dump of Model) in Folder, which is made when it is
// missing. A dump identical to the newest backup of Model there is not
// written again. Keep above 0: only the newest Keep backups of Model stay, the
// others go, with their checksum lines. The dump's file is whole or absent,
// as every file velcadi-cli writes. Main thread.
TBackupResult KeepBackup(const std::filesystem::path& folder, unsigned char model,
                         std::span<const char> dump, std::chrono::system_clock::time_point now,
                         int keep);
