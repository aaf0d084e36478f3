// Feeds the window's dump capture any stream of SysEx blocks (the input's
// form is in CaptureBlocks.h): blocks of 0 to 128 bytes as a port hands them
// over, and longer ones. A model of the capture, written here from the device
// protocol, says what each block must do:
//   - a capture begins only at a message start of command 0x02 at least 6
//     bytes long, takes every following block that does not start a message,
//     and ends at the first block holding F7, or is abandoned when the next
//     block would not fit in Capacity bytes;
//   - the receive count is the bytes taken since the capture began, -1 once
//     it has ended or been abandoned; the block that begins a capture says so;
//   - the current dump (sendBuffer, kept here as the window keeps it) is
//     replaced only when a capture ends, and then holds the captured message
//     from its F0 to its first F7, byte for byte;
//   - the capture buffer is one allocation of exactly SysexBufferSize bytes,
//     so AddressSanitizer sees any byte written past it, and each block is
//     handed over where AddressSanitizer sees any byte read before or past it,
//     or read once the capture has returned (PortBuffer).
// Each input runs on one thread and starts no other.

#include "CaptureBlocks.h"

#include "app/DumpBuffers.h"
#include "app/DumpCapture.h"
#include "midi/KorbaneMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sanitizer/asan_interface.h>
#include <span>
#include <vector>

namespace {

namespace k = velcadi::korbane;
using velcadi::fuzz::BlockReader;
using velcadi::fuzz::MaxBlockLength;
using Bytes = std::vector<std::uint8_t>;

constexpr int FinishedCount = -1;

void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "dump capture fuzzer: %s\n", what);
    std::abort();
}

// What a block did, by the protocol.
enum class Outcome {
    Nothing,   // the window shows nothing new
    Shown,     // a device message: model row and news only
    Appended,  // taken into the open capture
    Done,      // taken, and it ends the capture
    Abandoned, // would not fit: the capture is dropped
    Foreign,   // a message start of another maker or of no model: told, nothing else
};

// Every family byte the start has is the family's, and its model byte, if it
// has one, names a model.
bool OfTheFamily(std::span<const std::uint8_t> start) {
    for (std::size_t i = 1; i < start.size() && i <= k::FamilyId.size(); ++i) {
        if (start[i] != k::FamilyId[i - 1])
            return false;
    }
    return start.size() <= k::ModelOffset || k::IsModel(start[k::ModelOffset]);
}

bool HoldsSysExEnd(std::span<const std::uint8_t> bytes) {
    return std::memchr(bytes.data(), k::SysExEnd, bytes.size()) != nullptr;
}

// Where a block lies while the capture reads it, as in a port's buffer. The
// block starts the storage (an allocation's start, so a byte read before it is
// in the allocation's redzone) and every other byte of the storage is poisoned
// by hand, so AddressSanitizer sees a byte read past the block, exactly at its
// end; once the capture has returned the block is poisoned too, so a block
// kept and read later is seen. Two of them, used in turn: a block kept and read
// while the next one is handed over is seen too. Kept from one input to the
// next: an allocation for every block cost more than the rest of an input.
class PortBuffer {
public:
    PortBuffer() : storage_(std::make_unique<char[]>(MaxBlockLength)) {
        ASAN_POISON_MEMORY_REGION(storage_.get(), MaxBlockLength);
    }

    // The block's copy, readable until Release.
    const char* Hold(std::span<const std::uint8_t> block) {
        ASAN_UNPOISON_MEMORY_REGION(storage_.get(), block.size());
        std::memcpy(storage_.get(), block.data(), block.size());
        held_ = block.size();
        return storage_.get();
    }

    void Release() {
        ASAN_POISON_MEMORY_REGION(storage_.get(), held_);
        held_ = 0;
    }

private:
    std::unique_ptr<char[]> storage_;
    std::size_t held_ = 0;
};

class CaptureModel {
public:
    // The bytes taken go to `captured`, kept by the caller from one input to
    // the next: a capture grown afresh for every input costs more than the input.
    explicit CaptureModel(Bytes& captured) : captured_(captured) { captured_.clear(); }

    Outcome Receive(std::span<const std::uint8_t> block) {
        if (block.empty())
            return Outcome::Nothing;
        if (block[0] == k::SysExStart) {
            if (!OfTheFamily(block))
                return Outcome::Foreign;
            if (block.size() < k::HeaderLength)
                return Outcome::Nothing;
            switch (block[k::CommandOffset]) {
            case k::CommandDumpRequest:
            case k::CommandBankDumpRequest:
            case k::CommandDetected:
                return Outcome::Shown;
            case k::CommandDump:
                captured_.clear();
                open_ = true;
                count_ = 0;
                break;
            default:
                return Outcome::Nothing;
            }
        } else if (!open_) {
            return Outcome::Nothing;
        }

        if (captured_.size() + block.size() > static_cast<std::size_t>(TDumpCapture::Capacity)) {
            open_ = false;
            count_ = FinishedCount;
            return Outcome::Abandoned;
        }
        captured_.insert(captured_.end(), block.begin(), block.end());
        count_ += static_cast<int>(block.size());
        if (!HoldsSysExEnd(block))
            return Outcome::Appended;
        open_ = false;
        count_ = FinishedCount;
        return Outcome::Done;
    }

    bool Open() const { return open_; }
    int Count() const { return count_; }
    const Bytes& Captured() const { return captured_; }

private:
    bool open_ = false;
    int count_ = 0; // the window's receive count starts at 0
    Bytes& captured_;
};

int ExpectedRow(std::uint8_t identifier) {
    return identifier - k::ModelBase;
}

void CheckReport(const TCaptureReport& report, Outcome outcome, std::span<const std::uint8_t> block,
                 const CaptureModel& model) {
    const bool foreign = outcome == Outcome::Foreign;
    const bool startsADump = outcome != Outcome::Nothing && !foreign && block[0] == k::SysExStart;
    Require(report.modelRow.has_value() == startsADump, "a model row shown against the protocol");
    if (report.modelRow)
        Require(*report.modelRow == ExpectedRow(block[k::ModelOffset]), "the wrong model row");
    Require((report.news != TCaptureNews::None) ==
                (startsADump || outcome == Outcome::Abandoned || foreign),
            "news told against the protocol");
    Require((report.news == TCaptureNews::Foreign) == foreign, "a foreign message told wrongly");
    if (outcome == Outcome::Abandoned)
        Require(report.TooLong(), "an abandoned capture not told");

    const bool taken = outcome == Outcome::Appended || outcome == Outcome::Done;
    Require(report.count.has_value() == taken, "a count shown for a block not taken");
    if (taken)
        Require(*report.count == static_cast<int>(model.Captured().size()),
                "the count is not the bytes taken");
    Require(report.done == (outcome == Outcome::Done), "done against the protocol");
    // The window measures a capture's input damage from the block that began it.
    const bool beginsADump = block.size() >= k::HeaderLength && block[0] == k::SysExStart &&
                             !foreign && block[k::CommandOffset] == k::CommandDump;
    Require(report.began == beginsADump, "a capture's beginning not told, or told wrongly");
}

// The capture has ended: the window copies the whole capture buffer over the
// current dump. That dump must be the captured message up to its first F7.
void CheckHandOver(const TCaptureReport& report, const char* receiveBuffer, char* sendBuffer,
                   const CaptureModel& model) {
    Require(report.dump.data() == receiveBuffer &&
                report.dump.size() == static_cast<std::size_t>(SysexBufferSize),
            "the dump handed over is not the capture buffer");
    std::memcpy(sendBuffer, report.dump.data(), report.dump.size());

    const Bytes& captured = model.Captured();
    Require(std::memcmp(receiveBuffer, captured.data(), captured.size()) == 0,
            "the capture buffer does not hold the blocks taken");
    const auto* end = static_cast<const std::uint8_t*>(
        std::memchr(captured.data(), k::SysExEnd, captured.size()));
    Require(end != nullptr, "a capture handed over without its F7");
    const auto expected = static_cast<int>(end - captured.data()) + 1;
    Require(captured[0] == k::SysExStart && captured[k::CommandOffset] == k::CommandDump,
            "the current dump is not a dump message");
    Require(DumpLength(sendBuffer) == expected, "the current dump does not end at its first F7");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Allocated once and cleared for each input: a fresh pair of 33,000-byte
    // allocations an input costs more than the input itself.
    static const auto receiveBuffer = std::make_unique<char[]>(SysexBufferSize);
    static const auto sendBuffer = std::make_unique<char[]>(SysexBufferSize);
    std::fill_n(receiveBuffer.get(), SysexBufferSize, '\0');
    std::fill_n(sendBuffer.get(), SysexBufferSize, '\0');
    static PortBuffer ports[2];
    static Bytes captured;
    std::atomic<int> count{0};
    TDumpCapture capture(std::span<char, SysexBufferSize>(receiveBuffer.get(), SysexBufferSize),
                         count);
    CaptureModel model(captured);

    BlockReader reader({data, size});
    std::size_t next = 0;
    while (const auto block = reader.Next()) {
        PortBuffer& port = ports[next++ % 2];
        const char* const copy = port.Hold(*block);
        const Outcome outcome = model.Receive(*block);
        const TCaptureReport report = capture.Receive(copy, static_cast<int>(block->size()));
        port.Release();

        CheckReport(report, outcome, *block, model);
        Require(count.load() == model.Count(), "the receive count is not the model's");
        Require(capture.Open() == model.Open(), "open against the protocol");
        // Only a report of Done makes the window replace the current dump.
        if (report.done)
            CheckHandOver(report, receiveBuffer.get(), sendBuffer.get(), model);
    }
    return 0;
}
