#include "app/DumpCapture.h"

#include "app/DeviceModel.h"
#include "midi/KorbaneMessages.h"

#include <cstring>

namespace k = velcadi::korbane;

namespace {

constexpr int FinishedCount = -1;

// Whether the bytes a message start has of its family and model (F0 00 00 7E m)
// are the family's and name one of its models. Another maker's message, or one
// of a model no device is, must not touch the current dump or the model row.
bool OfTheFamily(const char* data, int size) {
    const auto byte = [data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    const std::size_t present = static_cast<std::size_t>(size);
    for (std::size_t i = 0; i < k::FamilyId.size() && 1 + i < present; ++i) {
        if (byte(1 + i) != k::FamilyId[i])
            return false;
    }
    return present <= k::ModelOffset || k::IsModel(byte(k::ModelOffset));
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
        if (!OfTheFamily(data, size)) {
            report.news = TCaptureNews::Foreign;
            return report;
        }
        if (size < static_cast<int>(k::HeaderLength))
            return report;
        const int row = ModelRow(static_cast<unsigned char>(data[ModelByteIndex]));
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
