#pragma once

// Waits on the test's thread for something another thread brings about.

#include <chrono>
#include <thread>

namespace velcadi::test {

// Long enough for the busiest machine: it only keeps a broken test from
// hanging, and is never a measure of speed.
constexpr std::chrono::seconds WaitLimit{20};

// Polls `done` until it holds; false if it still does not after WaitLimit.
template <class Predicate> bool WaitFor(Predicate done) {
    const auto giveUp = std::chrono::steady_clock::now() + WaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace velcadi::test
