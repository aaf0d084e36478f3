/*
 * Writes a dump into a folder under a name made of model, local time and sequence, and keeps the
 * folder's checksum file in step. The folder itself is the only record: KeepBackup lists the
 * model's files by parsing their names back, compares the dump with the newest, picks a free name,
 * and writes the dump, then the checksum lines, and only then removes old files. BackupName and
 * KeptOf are each other's reverse, so a change to the form of the names has to be made in both.
 */
#include "tools/velcadi-cli/Backup.h"

#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/Sha256.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* Extension = ".syx";
// "2027-01-03T101500": the time's part of a name.
constexpr std::size_t StampLength = 17;
// Fields of fixed width from year to second make the order of the texts the order of the times.
// Their 4+1+2+1+2+1+6 characters are the 17 of StampLength.
constexpr const char* StampFormat = "%Y-%m-%dT%H%M%S";
constexpr const char* ChecksumSeparator = "  "; // sha256sum's, for a file read in binary or text

std::string ModelPrefix(unsigned char model) {
    std::string name(DeviceModelNames[static_cast<std::size_t>(ModelRow(model))]);
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name + "-";
}

// A backup of the model, from its name: its time's text and its sequence.
struct TKept {
    std::string name;
    std::string stamp;
    int sequence = 1;

    // Sequences compare as numbers, so -10 comes after -2, which the order of the names as text
    // would reverse.
    bool operator<(const TKept& other) const {
        return stamp != other.stamp ? stamp < other.stamp : sequence < other.sequence;
    }
};

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "belmic-2027-01-03T101500-2.syx" without prefix and extension leaves 19 characters: 17 of stamp
// and "-2", so sequence 2. With no such tail the sequence is 1.
std::optional<TKept> KeptOf(const std::string& name, const std::string& prefix) {
    const std::string_view extension = Extension;
    if (!name.starts_with(prefix) || !name.ends_with(extension))
        return std::nullopt;
    std::string_view rest(name);
    // The prefix ends in a dash and the extension has none, so the two cannot overlap in the name
    // and both removals stay within it.
    rest.remove_prefix(prefix.size());
    rest.remove_suffix(extension.size());
    if (rest.size() < StampLength)
        return std::nullopt;
    TKept kept{name, std::string(rest.substr(0, StampLength)), 1};
    const std::string_view sequence = rest.substr(StampLength);
    if (!sequence.empty()) {
        if (sequence[0] != '-' || !AllDigits(sequence.substr(1)))
            return std::nullopt;
        kept.sequence = std::stoi(std::string(sequence.substr(1)));
    }
    return kept;
}

// The model's backups in Folder, oldest first.
std::vector<TKept> BackupsIn(const fs::path& folder, unsigned char model) {
    std::vector<TKept> kept;
    std::error_code error;
    const std::string prefix = ModelPrefix(model);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error))
            continue;
        if (auto backup = KeptOf(entry.path().filename().string(), prefix))
            kept.push_back(std::move(*backup));
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// A file that cannot be read counts as different, so the dump is then written anew. The lengths
// are compared first, which keeps std::equal within what was read.
bool Holds(const fs::path& file, std::span<const char> dump) {
    std::vector<char> scratch(SysexBufferSize);
    const TDumpFileStatus status = ReadDumpFile(file.string().c_str(), scratch);
    return status.Ok() && status.length == dump.size() &&
           std::equal(dump.begin(), dump.end(), scratch.begin());
}

// The checksum file's lines, less those of Gone, with Added's after them.
std::string ChecksumLines(const fs::path& file, const std::vector<std::string>& gone,
                          const std::string& added) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream lines;
    std::string line;
    // With no checksum file yet, the loop ends at once and the result is empty. A line without the
    // separator has no name and is dropped, as is an earlier line for the added name, which would
    // otherwise be there twice.
    while (std::getline(in, line)) {
        const std::size_t at = line.find(ChecksumSeparator);
        const std::string name = at == std::string::npos
                                     ? std::string()
                                     : line.substr(at + std::strlen(ChecksumSeparator));
        if (name.empty() || name == added ||
            std::find(gone.begin(), gone.end(), name) != gone.end())
            continue;
        lines << line << '\n';
    }
    return lines.str();
}

} // namespace

std::string BackupName(unsigned char model, std::chrono::system_clock::time_point now,
                       int sequence) {
    const std::time_t time = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    char stamp[StampLength + 1] = {};
    std::strftime(stamp, sizeof stamp, StampFormat, &local);
    std::string name = ModelPrefix(model) + stamp;
    if (sequence > 1)
        name += "-" + std::to_string(sequence);
    return name + Extension;
}

TBackupResult KeepBackup(const fs::path& folder, unsigned char model, std::span<const char> dump,
                         std::chrono::system_clock::time_point now, int keep) {
    TBackupResult result;
    std::error_code error;
    fs::create_directories(folder, error);
    std::vector<TKept> kept = BackupsIn(folder, model);
    // Only the newest counts: dumps A, B and then A again make three backups. An unchanged dump
    // returns here, before any old backup is removed.
    if (!kept.empty() && Holds(folder / kept.back().name, dump)) {
        result.kind = TBackupResult::TKind::Unchanged;
        result.name = kept.back().name;
        result.path = folder / result.name;
        return result;
    }

    // A second backup within the same second comes after the first in order,
    // also once the first has gone.
    int sequence = 1;
    // The plain name is parsed back to get its stamp in the form the list has. If only the backup
    // ending in -2 is left from this second, the new one gets 3.
    const std::optional<TKept> plain = KeptOf(BackupName(model, now), ModelPrefix(model));
    if (plain && !kept.empty() && kept.back().stamp == plain->stamp)
        sequence = kept.back().sequence + 1;
    // The loop steps past names already taken, such as a folder's, which the list leaves out.
    do
        result.name = BackupName(model, now, sequence++);
    while (fs::exists(folder / result.name, error));
    result.path = folder / result.name;
    result.status = WriteDumpFile(result.path.string().c_str(), dump);
    if (!result.status.Ok())
        return result;
    // The loop left sequence one above the number used. The stamp stays empty because the list is
    // not sorted again; the new backup must remain last to count as the newest.
    kept.push_back({result.name, std::string(), sequence - 1});

    // The checksum lines first: a backup without its line is not kept, and
    // an old one goes only once the new one and its line are in place.
    std::vector<std::string> old;
    // With keep 3 and five backups, the new one included, i takes 0 and 1, so the two oldest go.
    // Adding to i, rather than subtracting from the size, avoids wrapping below zero when there
    // are fewer than keep.
    for (std::size_t i = 0; keep > 0 && i + static_cast<std::size_t>(keep) < kept.size(); ++i)
        old.push_back(kept[i].name);
    const fs::path sums = folder / ChecksumFileName;
    const std::string lines = ChecksumLines(sums, old, result.name) + Sha256Hex(dump) +
                              ChecksumSeparator + result.name + '\n';
    result.status = WriteDumpFile(sums.string().c_str(), {lines.data(), lines.size()});
    if (!result.status.Ok()) {
        // The kind is still Failed from its default, and path now names the checksum file as the
        // one that could not be written.
        fs::remove(result.path, error);
        result.path = sums;
        return result;
    }
    for (const std::string& name : old) {
        // remove returns false for a file that was already gone or could not be deleted, so
        // removed lists only what this call deleted.
        if (fs::remove(folder / name, error))
            result.removed.push_back(name);
    }
    result.kind = TBackupResult::TKind::Written;
    return result;
}
