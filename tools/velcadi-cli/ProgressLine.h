#pragma once

// The send's progress on a terminal: one line, redrawn in place, saying how
// many bytes have gone, at what rate and how long the rest will take.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

// "1203 of 2055 bytes sent, 99.6 bytes/s, 8.6 s left"; without a rate, the
// bytes only.
std::string FormatProgress(int sent, int total, std::optional<double> bytesPerSecond);

class TProgressLine {
public:
    using TClock = std::chrono::steady_clock;

    // Draws on Stream only when Enabled (a terminal).
    TProgressLine(std::FILE* stream, bool enabled, int total);

    bool Enabled() const { return enabled_; }
    // Main thread: the pace starts now with Sent bytes gone; the rate is
    // measured from here, so that a pause before it does not count.
    void Begin(int sent);
    // Main thread: redraws the line.
    void Show(int sent);
    // Main thread: ends the line, so that later messages start on their own.
    void Finish();

private:
    std::FILE* stream_;
    bool enabled_;
    int total_;
    int baseSent_ = 0;
    TClock::time_point start_;
    bool drawn_ = false;
};
