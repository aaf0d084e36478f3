// Feeds the dump file loader files of any content: the input is the file.
//   - a file is taken exactly when it is at most a dump buffer long and holds
//     a SysEx end within the part the dump length rule scans;
//   - a taken file is in the scratch whole, its length reported;
//   - a refused file is refused for the right reason;
//   - the scratch, one allocation of a dump buffer's size, is never written
//     past its end (AddressSanitizer sees the first byte beyond it).

#include "app/DumpBuffers.h"
#include "app/DumpFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "dump file fuzzer: %s\n", what);
    std::abort();
}

// One file in memory for the whole run, rewritten for each input and read by
// its path under /proc, as the loader reads any path.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzzed.syx", MFD_CLOEXEC)) {
        Require(fd_ >= 0, "no memory file");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void Hold(const std::uint8_t* data, std::size_t size) {
        Require(::ftruncate(fd_, 0) == 0, "the memory file is not emptied");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            Require(put > 0, "the memory file is not written");
            done += static_cast<std::size_t>(put);
        }
    }

    const char* Path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    file.Hold(data, size);

    const auto scratch = std::make_unique<char[]>(SysexBufferSize);
    const TDumpFileStatus status = ReadDumpFile(file.Path(), {scratch.get(), SysexBufferSize});

    const bool fits = size <= static_cast<std::size_t>(SysexBufferSize);
    const std::size_t scanned = std::min<std::size_t>(size, DumpScanLength);
    const bool hasEnd = std::memchr(data, SysexEnd, scanned) != nullptr;
    Require(status.Ok() == (fits && hasEnd), "taken or refused against the rule");
    if (status.Ok()) {
        Require(status.length == size, "the length is not the file's");
        Require(std::memcmp(scratch.get(), data, size) == 0, "the scratch does not hold the file");
    } else if (!fits) {
        Require(status.result == TDumpFileResult::TooLarge,
                "a long file is not refused as too large");
    } else {
        Require(status.result == TDumpFileResult::NoSysexEnd,
                "a file with no end is refused otherwise");
    }
    return 0;
}
