#pragma once

#include "midi/backends/Backend.h"
#include "midi/backends/jack/JackConnection.h"
#include "midi/backends/jack/JackInputSlot.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace velcadi::midi::jack {

class Input final : public InputDevice {
public:
    Input(std::shared_ptr<Connection> connection, std::unique_ptr<InputSlot> slot, InputSink& sink)
        : connection_(std::move(connection)), slot_(std::move(slot)), sink_(sink),
          seenXRuns_(connection_->XRuns()) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() override;

    bool Start();
    jack_port_t* Port() const { return slot_->port; }
    jack_port_t* Peer() const { return slot_->peer; }
    // Any thread: the server went away, or the peer's port left this input.
    void MarkLost() { lost_.store(true); }
    bool Gone() override { return lost_.load() || !connection_->Alive(); }

    // Called on the backend's thread: tells the sink of damage, then hands
    // it what arrived.
    void Drain();

private:
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<InputSlot> slot_;
    bool started_ = false;
    InputSink& sink_;
    std::vector<std::uint8_t> bytes_;
    // The damage and xrun counts the sink has been told of (backend's thread).
    std::uint32_t seenDamage_ = 0;
    std::uint32_t seenXRuns_;
    // Backend's thread: the bytes that were readable when CyclesEnded() was
    // markedAt_, handed on once it has grown by InputHoldCycles.
    std::size_t marked_ = 0;
    std::uint64_t markedAt_ = 0;
    std::atomic<bool> lost_{false};
};

} // namespace velcadi::midi::jack
