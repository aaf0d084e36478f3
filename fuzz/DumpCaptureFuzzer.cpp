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
//   - the capture buffer is one allocation of exactly SysexBufferSize bytes
//     and each block its own, so AddressSanitizer sees any byte written past
//     the buffer or read past a block.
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
#include <span>
#include <vector>

namespace {

namespace k = velcadi::korbane;
using velcadi::fuzz::BlockReader;
using Bytes = std::vector<std::uint8_t>;

constexpr int FinishedCount = -1;
constexpr int NoModelRow = -1;

void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "dump capture fuzzer: %s\n", what);
    std::abort();
}

// What a block did, by the protocol.
enum class Outcome {
    Nothing,   // the window shows nothing new
    Shown,     // a device message: model row and status only
    Appended,  // taken into the open capture
    Done,      // taken, and it ends the capture
    Abandoned, // would not fit: the capture is dropped
};

class CaptureModel {
public:
    Outcome Receive(std::span<const std::uint8_t> block) {
        if (block.empty())
            return Outcome::Nothing;
        if (block[0] == k::SysExStart) {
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
        if (std::find(block.begin(), block.end(), k::SysExEnd) == block.end())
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
    Bytes captured_;
};

int ExpectedRow(std::uint8_t identifier) {
    return k::IsModel(identifier) ? identifier - k::ModelBase : NoModelRow;
}

void CheckReport(const TCaptureReport& report, Outcome outcome, std::span<const std::uint8_t> block,
                 const CaptureModel& model) {
    const bool startsADump = outcome != Outcome::Nothing && block[0] == k::SysExStart;
    Require(report.modelRow.has_value() == startsADump, "a model row shown against the protocol");
    if (report.modelRow)
        Require(*report.modelRow == ExpectedRow(block[k::ModelOffset]), "the wrong model row");
    Require(report.status.has_value() == (startsADump || outcome == Outcome::Abandoned),
            "a status shown against the protocol");
    if (outcome == Outcome::Abandoned)
        Require(*report.status == TDumpCapture::TooLongStatus, "an abandoned capture not told");

    const bool taken = outcome == Outcome::Appended || outcome == Outcome::Done;
    Require(report.count.has_value() == taken, "a count shown for a block not taken");
    if (taken)
        Require(*report.count == static_cast<int>(model.Captured().size()),
                "the count is not the bytes taken");
    Require(report.done == (outcome == Outcome::Done), "done against the protocol");
    // The window measures a capture's input damage from the block that began it.
    const bool beginsADump = block.size() >= k::HeaderLength && block[0] == k::SysExStart &&
                             block[k::CommandOffset] == k::CommandDump;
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
    const auto end = std::find(captured.begin(), captured.end(), k::SysExEnd);
    const auto expected = static_cast<int>(end - captured.begin()) + 1;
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
    std::atomic<int> count{0};
    TDumpCapture capture(std::span<char, SysexBufferSize>(receiveBuffer.get(), SysexBufferSize),
                         count);
    CaptureModel model;

    BlockReader reader({data, size});
    while (const auto block = reader.Next()) {
        // Its own allocation, as a port's buffer is: a read past it is seen.
        const auto copy = std::make_unique<char[]>(block->size());
        std::memcpy(copy.get(), block->data(), block->size());

        const Outcome outcome = model.Receive(*block);
        const TCaptureReport report = capture.Receive(copy.get(), static_cast<int>(block->size()));

        CheckReport(report, outcome, *block, model);
        Require(count.load() == model.Count(), "the receive count is not the model's");
        Require(capture.Open() == model.Open(), "open against the protocol");
        // Only a report of Done makes the window replace the current dump.
        if (report.done)
            CheckHandOver(report, receiveBuffer.get(), sendBuffer.get(), model);
    }
    return 0;
}
