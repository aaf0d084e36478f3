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
int RowOf(unsigned char Identifier) {
    const int Row = ModelRow(Identifier);
    return Row >= 0 && Row < DeviceModelCount ? Row : NoModelRow;
}

// The model list's text at Row: empty when no row is selected.
std::string NameOf(int Row) {
    return Row == NoModelRow ? std::string() : std::string(DeviceModelNames[Row]);
}

} // namespace

TDumpCapture::TDumpCapture(std::span<char, SysexBufferSize> Buffer, std::atomic<int>& Count)
    : FBuffer(Buffer), FCount(Count) {}

bool TDumpCapture::Open() const {
    return FPosition >= 0 && FCount >= 0;
}

void TDumpCapture::Abandon() {
    if (Open())
        FCount = FinishedCount;
}

TCaptureReport TDumpCapture::Receive(const char* Data, int Size) {
    TCaptureReport Report;
    if (Data == nullptr || Size <= 0)
        return Report;

    if (static_cast<unsigned char>(Data[0]) == k::SysExStart) {
        if (Size < static_cast<int>(k::HeaderLength))
            return Report;
        const int Row = RowOf(static_cast<unsigned char>(Data[ModelByteIndex]));
        const std::string Model = NameOf(Row);
        switch (static_cast<unsigned char>(Data[CommandByteIndex])) {
        case k::CommandDumpRequest:
            Report.ModelRow = Row;
            Report.Status = "Dump Request from " + Model + " received !";
            return Report;
        case k::CommandBankDumpRequest:
            Report.ModelRow = Row;
            Report.Status = "Bank Dump Request from " + Model + " received !";
            return Report;
        case k::CommandDetected:
            Report.ModelRow = Row;
            Report.Status = Model + " Detected !";
            return Report;
        case k::CommandDump:
            // A new dump discards a capture still open.
            Report.ModelRow = Row;
            Report.Status = "Receiving " + Model + " data !";
            Report.Began = true;
            FPosition = 0;
            FCount = 0;
            break;
        default:
            return Report; // not a message of ours to show or keep
        }
    } else if (!Open()) {
        return Report; // the rest of a message whose start was not captured
    }

    if (Size > Capacity - FPosition) {
        // Keeping part of it would hand over a cut dump: drop it all.
        FCount = FinishedCount;
        Report.Status = TooLongStatus;
        return Report;
    }
    std::memcpy(FBuffer.data() + FPosition, Data, static_cast<std::size_t>(Size));
    FPosition += Size;
    FCount += Size;
    Report.Count = FCount.load();

    if (ContainsSysexEnd(Data, Size)) {
        FCount = FinishedCount;
        Report.Done = true;
        Report.Dump = FBuffer;
    }
    return Report;
}
