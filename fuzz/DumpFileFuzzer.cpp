// Feeds the dump file loader files of any content: the input is the file.
//   - a file is taken exactly when it is at most a dump buffer long, starts
//     with a SysEx start and holds a SysEx end within the part the dump length
//     rule scans, its first message at least ShortestDumpLength bytes;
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
    const bool starts = size > 0 && data[0] == SysexStart;
    const std::size_t scanned = std::min<std::size_t>(size, DumpScanLength);
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, SysexEnd, scanned));
    const bool longEnough =
        end != nullptr && static_cast<std::size_t>(end - data) + 1 >= ShortestDumpLength;
    Require(status.Ok() == (fits && starts && longEnough), "taken or refused against the rule");
    if (status.Ok()) {
        Require(status.length == size, "the length is not the file's");
        Require(std::memcmp(scratch.get(), data, size) == 0, "the scratch does not hold the file");
    } else if (!fits) {
        Require(status.result == TDumpFileResult::TooLarge,
                "a long file is not refused as too large");
    } else if (size == 0) {
        Require(status.result == TDumpFileResult::Empty, "an empty file is refused otherwise");
    } else if (!starts) {
        Require(status.result == TDumpFileResult::NoSysexStart,
                "a file that starts with no F0 is refused otherwise");
    } else if (end == nullptr) {
        const bool endBeyond = std::memchr(data + scanned, SysexEnd, size - scanned) != nullptr;
        Require(status.result ==
                    (endBeyond ? TDumpFileResult::EndBeyondDump : TDumpFileResult::NoSysexEnd),
                "a file with no end in a dump's reach is refused otherwise");
    } else {
        Require(status.result == TDumpFileResult::ShortFirstDump,
                "a file whose first message is too short is refused otherwise");
    }
    Require(status.Ok() == DescribeReadFailure(status).empty(), "a refusal without a reason");
    return 0;
}
