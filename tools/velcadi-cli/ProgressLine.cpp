#include "tools/velcadi-cli/ProgressLine.h"

namespace {

// Over less time a rate says more about the start than about the pace.
constexpr std::chrono::duration<double> ShortestMeasure{0.5};
constexpr const char* EraseToEnd = "\x1b[K";

std::string OneDecimal(double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", Value);
    return Text;
}

} // namespace

std::string FormatProgress(int Sent, int Total, std::optional<double> BytesPerSecond) {
    std::string Line = std::to_string(Sent) + " of " + std::to_string(Total) + " bytes sent";
    if (!BytesPerSecond || *BytesPerSecond <= 0)
        return Line;
    Line += ", " + OneDecimal(*BytesPerSecond) + " bytes/s";
    if (Sent < Total)
        Line += ", " + OneDecimal((Total - Sent) / *BytesPerSecond) + " s left";
    return Line;
}

TProgressLine::TProgressLine(std::FILE* Stream, bool Enabled, int Total)
    : FStream(Stream), FEnabled(Enabled), FTotal(Total), FStart(TClock::now()) {}

void TProgressLine::Begin(int Sent) {
    FBaseSent = Sent;
    FStart = TClock::now();
}

void TProgressLine::Show(int Sent) {
    if (!FEnabled)
        return;
    const std::chrono::duration<double> Elapsed = TClock::now() - FStart;
    std::optional<double> Rate;
    if (Elapsed >= ShortestMeasure && Sent > FBaseSent)
        Rate = (Sent - FBaseSent) / Elapsed.count();
    const std::string Line = FormatProgress(Sent, FTotal, Rate);
    std::fprintf(FStream, "\r%s%s", Line.c_str(), EraseToEnd);
    std::fflush(FStream);
    FDrawn = true;
}

void TProgressLine::Finish() {
    if (!FDrawn)
        return;
    std::fputc('\n', FStream);
    std::fflush(FStream);
    FDrawn = false;
}
