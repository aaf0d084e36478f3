#pragma once

// The messages of a loopback self-test and what became of one on its way
// round: an interface whose output is cabled back to its input should hand
// every SysEx back exactly as it went out.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The sizes a self-test sends: a command message, blocks around the input
// port's 128-byte buffers, a device's dump, and the largest dump there is.
constexpr std::size_t LoopbackSizes[] = {7, 16, 128, 129, 1024, 2055, 8192, 32999};

// F0 7D tag data... F7, Length bytes (at least 4). 7D is the manufacturer
// byte for non-commercial use, so no device on the loop takes it for its own;
// Tag tells one message of the test from another. No data byte equals the
// one before it, so a lost or a doubled byte shows exactly where it happened.
std::vector<char> LoopbackMessage(std::size_t length, std::uint8_t tag);

struct TLoopbackJudgement {
    bool exact = false;
    // "exact", or how the message came back: "nothing came back", "cut off
    // after 1000 of 2055 bytes", "3 bytes lost, the first at offset 512",
    // "1 byte doubled or added at offset 90", "2 bytes changed, the first at
    // offset 17".
    std::string how;
};

// What became of Sent, given what came back of it.
TLoopbackJudgement JudgeLoopback(std::span<const char> sent, std::span<const char> received);
