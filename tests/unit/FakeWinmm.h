#pragma once

// A fake winmm.dll for the winmm backend's tests: devices that take and put
// out blocks, fill input buffers and fail as a test tells them. Neutral like
// midi/backends/winmm/WinmmSystem.h, so that tests that include the
// project's headers can drive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velcadi::winmmtest {

// While alive, winmm's calls reach this fake instead, with the devices named
// here (UTF-8). Make it before opening a device; end it after closing them all.
// Device callbacks run on the thread of the call that causes them, as winmm
// may run them.
class FakeWinmm {
public:
    FakeWinmm(std::vector<std::string> outputs, std::vector<std::string> inputs);
    ~FakeWinmm();
    FakeWinmm(const FakeWinmm&) = delete;
    FakeWinmm& operator=(const FakeWinmm&) = delete;

    // Output `index`'s messages as they went out, short ones as their bytes.
    std::vector<std::vector<std::uint8_t>> Sent(std::size_t index) const;
    // While held, blocks stay queued until ReleaseBlocks or a reset.
    void HoldBlocks(bool hold);
    // Puts every held block out, each with its MOM_DONE.
    void ReleaseBlocks();

    // The next call of `function` ("midiOutLongMsg", "midiInAddBuffer", ...)
    // answers `result` and does nothing.
    void FailNext(const std::string& function, std::uint32_t result);

    // Bytes arriving at input `index`: they fill its queued buffers in order,
    // each handed back with MIM_LONGDATA. False when they did not fit.
    bool Receive(std::size_t index, std::span<const std::uint8_t> bytes);
    // A short message at input `index` (MIM_DATA): status in bits 0-7.
    void ReceiveShort(std::size_t index, std::uint32_t packed);
    // A bad SysEx at input `index`: its first queued buffer comes back with MIM_LONGERROR.
    void ReceiveError(std::size_t index);
    // Input `index`'s buffers queued with midiInAddBuffer and not yet handed back.
    std::size_t QueuedBuffers(std::size_t index) const;

    // Headers prepared and not unprepared, outputs and inputs together.
    std::size_t PreparedHeaders() const;
    // Devices open now, outputs and inputs together.
    std::size_t OpenDevices() const;
    // Every call made, by function name, in order.
    std::vector<std::string> Calls() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace velcadi::winmmtest
