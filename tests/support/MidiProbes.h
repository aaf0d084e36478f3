#pragma once

// Helpers for tests that send through a real backend: a sink that collects
// what arrives, a recorder of SendDone calls, and test blocks. Waits are
// bounded only to keep a broken build from hanging; no test measures time.

#include "midi/backends/Backend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace velcadi::test {

// Long enough for a block paced at the MIDI wire rate on a loaded machine.
constexpr auto HangGuard = std::chrono::seconds(60);

class CollectingSink final : public midi::InputSink {
public:
    // Called on a backend thread.
    void Receive(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        pieces_.emplace_back(bytes.begin(), bytes.end());
        arrived_.notify_all();
    }

    // Called on a backend thread.
    void Damaged() override { ++damage_; }
    unsigned Damage() const { return damage_.load(); }

    // Waits until what arrived satisfies `ready`; returns what arrived.
    template <typename Ready> std::vector<std::uint8_t> WaitUntil(Ready ready) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, HangGuard, [&] { return ready(bytes_); });
        return bytes_;
    }

    // Waits until at least `count` bytes have arrived; returns what arrived.
    std::vector<std::uint8_t> WaitFor(std::size_t count) {
        return WaitUntil(
            [count](const std::vector<std::uint8_t>& bytes) { return bytes.size() >= count; });
    }

    std::vector<std::vector<std::uint8_t>> Pieces() {
        std::lock_guard lock(mutex_);
        return pieces_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::vector<std::uint8_t>> pieces_;
    std::atomic<unsigned> damage_{0};
};

// Records the SendDone calls of blocks.
class DoneRecorder {
public:
    midi::SendDone Callback() {
        return [this](bool sent) {
            std::lock_guard lock(mutex_);
            results_.push_back(sent);
            changed_.notify_all();
        };
    }

    // Waits until `count` calls have come; returns them in order.
    std::vector<bool> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, HangGuard, [&] { return results_.size() >= count; });
        return results_;
    }

    std::vector<bool> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> results_;
};

// A SysEx message of `length` bytes (F0, data counting up modulo 128, F7):
// a lost, doubled or reordered byte shows.
inline std::vector<std::uint8_t> SysexOf(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 128) % 128);
    }
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

} // namespace velcadi::test
