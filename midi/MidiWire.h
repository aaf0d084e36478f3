#pragma once

// The speed of a MIDI cable: 31250 baud, ten bits a byte.

#include <chrono>
#include <cstddef>

namespace velcadi::midi {

constexpr std::size_t WireBytesPerSecond = 3125;
constexpr std::chrono::microseconds WireByteTime{1'000'000 / WireBytesPerSecond}; // 320 µs

// How long `bytes` take on the wire.
constexpr std::chrono::microseconds WireTime(std::size_t bytes) {
    return WireByteTime * static_cast<long long>(bytes);
}

} // namespace velcadi::midi
