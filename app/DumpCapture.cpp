#include "app/DumpCapture.h"

#include "app/DeviceModel.h"
#include "midi/KorbaneMessages.h"

#include <cstring>

namespace k = velcadi::korbane;

namespace {

constexpr int NoModelRow = -1;
constexpr int FinishedCount = -1;

// The list row a model byte selects; NoModelRow when it names none.
int RowOf(unsigned char identifier) {
    const int row = ModelRow(identifier);
    return row >= 0 && row < DeviceModelCount ? row : NoModelRow;
}

} // namespace

TDumpCapture::TDumpCapture(std::span<char, SysexBufferSize> buffer, std::atomic<int>& count)
    : buffer_(buffer), count_(count) {}

bool TDumpCapture::Open() const {
    return position_ >= 0 && count_ >= 0;
}

void TDumpCapture::Abandon() {
    if (Open())
        count_ = FinishedCount;
}

TCaptureReport TDumpCapture::Receive(const char* data, int size) {
    TCaptureReport report;
    if (data == nullptr || size <= 0)
        return report;

    if (static_cast<unsigned char>(data[0]) == k::SysExStart) {
        if (size < static_cast<int>(k::HeaderLength))
            return report;
        const int row = RowOf(static_cast<unsigned char>(data[ModelByteIndex]));
        switch (static_cast<unsigned char>(data[CommandByteIndex])) {
        case k::CommandDumpRequest:
            report.modelRow = row;
            report.news = TCaptureNews::DumpRequested;
            return report;
        case k::CommandBankDumpRequest:
            report.modelRow = row;
            report.news = TCaptureNews::BankDumpRequested;
            return report;
        case k::CommandDetected:
            report.modelRow = row;
            report.news = TCaptureNews::Detected;
            return report;
        case k::CommandDump:
            // A new dump discards a capture still open.
            report.modelRow = row;
            report.news = TCaptureNews::Receiving;
            report.began = true;
            position_ = 0;
            count_ = 0;
            break;
        default:
            return report; // not a message of ours to show or keep
        }
    } else if (!Open()) {
        return report; // the rest of a message whose start was not captured
    }

    if (size > Capacity - position_) {
        // Keeping part of it would hand over a cut dump: drop it all.
        count_ = FinishedCount;
        report.news = TCaptureNews::TooLong;
        return report;
    }
    std::memcpy(buffer_.data() + position_, data, static_cast<std::size_t>(size));
    position_ += size;
    count_ += size;
    report.count = count_.load();

    if (ContainsSysexEnd(data, size)) {
        count_ = FinishedCount;
        report.done = true;
        report.dump = buffer_;
    }
    return report;
}
