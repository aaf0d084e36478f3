#include "app/DumpCapture.h"

#include "app/DeviceModel.h"
#include "midi/KorbaneMessages.h"

#include <cstring>

namespace k = velcadi::korbane;

const std::string TDumpCapture::TooLongStatus = "Dump too long to receive !";

namespace {

constexpr int NoModelRow = -1;
constexpr int FinishedCount = -1;

// The list row a model byte selects; NoModelRow when it names none.
int RowOf(unsigned char identifier) {
    const int row = ModelRow(identifier);
    return row >= 0 && row < DeviceModelCount ? row : NoModelRow;
}

// The model list's text at Row: empty when no row is selected.
std::string NameOf(int row) {
    return row == NoModelRow ? std::string() : std::string(DeviceModelNames[row]);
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
        const std::string model = NameOf(row);
        switch (static_cast<unsigned char>(data[CommandByteIndex])) {
        case k::CommandDumpRequest:
            report.modelRow = row;
            report.status = "Dump Request from " + model + " received !";
            return report;
        case k::CommandBankDumpRequest:
            report.modelRow = row;
            report.status = "Bank Dump Request from " + model + " received !";
            return report;
        case k::CommandDetected:
            report.modelRow = row;
            report.status = model + " Detected !";
            return report;
        case k::CommandDump:
            // A new dump discards a capture still open.
            report.modelRow = row;
            report.status = "Receiving " + model + " data !";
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
        report.tooLong = true;
        report.status = TooLongStatus;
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
