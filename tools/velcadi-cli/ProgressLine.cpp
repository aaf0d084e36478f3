/*
 * Draws a progress line over itself and works out its rate and remaining time. Begin sets the byte
 * count and time that Show measures from, and Finish moves off the line once something has been
 * drawn.
 */
#include "tools/velcadi-cli/ProgressLine.h"

namespace {

// Over less time a rate says more about the start than about the pace.
constexpr std::chrono::duration<double> ShortestMeasure{0.5};
constexpr const char* EraseToEnd = "\x1b[K";

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

std::string FormatProgress(int sent, int total, std::optional<double> bytesPerSecond) {
    std::string line = std::to_string(sent) + " of " + std::to_string(total) + " bytes sent";
    // This also keeps a zero rate out of the division below.
    if (!bytesPerSecond || *bytesPerSecond <= 0)
        return line;
    line += ", " + OneDecimal(*bytesPerSecond) + " bytes/s";
    if (sent < total)
        line += ", " + OneDecimal((total - sent) / *bytesPerSecond) + " s left";
    return line;
}

TProgressLine::TProgressLine(std::FILE* stream, bool enabled, int total)
    : stream_(stream), enabled_(enabled), total_(total), start_(TClock::now()) {}

void TProgressLine::Begin(int sent) {
    baseSent_ = sent;
    start_ = TClock::now();
}

void TProgressLine::Show(int sent) {
    if (!enabled_)
        return;
    const std::chrono::duration<double> elapsed = TClock::now() - start_;
    std::optional<double> rate;
    // Only bytes since Begin count: Begin(200), then Show(1200) 10 s later gives 100.0 bytes/s,
    // and with a total of 2000, 8.0 s left.
    if (elapsed >= ShortestMeasure && sent > baseSent_)
        rate = (sent - baseSent_) / elapsed.count();
    const std::string line = FormatProgress(sent, total_, rate);
    // Erasing to the end removes what a longer earlier line would leave behind.
    std::fprintf(stream_, "\r%s%s", line.c_str(), EraseToEnd);
    std::fflush(stream_);
    drawn_ = true;
}

void TProgressLine::Finish() {
    if (!drawn_)
        return;
    std::fputc('\n', stream_);
    std::fflush(stream_);
    drawn_ = false;
}
