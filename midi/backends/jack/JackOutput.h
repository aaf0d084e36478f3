#pragma once

#include "midi/backends/Backend.h"
#include "midi/backends/jack/JackConnection.h"
#include "midi/backends/jack/JackOutputSlot.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace velcadi::midi::jack {

constexpr std::size_t ShortMessageMaxBytes = 3;

// An open output. A message is copied into the slot's ring as it is handed
// over and a block is done then (SendDone is called before SendLong returns,
// with none of the output's locks held); the process callback puts it out a
// period later. A ring too full for a message refuses it.
// SendShort, SendLong, Reset and Drain may be called on any thread.
class Output final : public OutputDevice {
public:
    Output(std::shared_ptr<Connection> connection, std::unique_ptr<OutputSlot> slot)
        : connection_(std::move(connection)), slot_(std::move(slot)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // Waits (bounded) for what is queued to go out, then closes the port.
    ~Output() override;

    // Puts the port in the process callback's hands; false when every slot is taken.
    bool Start();
    jack_port_t* Port() const { return slot_->port; }
    jack_port_t* Peer() const { return slot_->peer; }

    MMRESULT SendShort(std::span<const std::uint8_t> message) override;
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override;
    void Reset() override;
    bool Drain() override;
    SysExCarriage Carriage() const override;

    // Called on the backend's thread once the server has gone or the port is
    // lost: later messages are refused. Never blocks.
    void Fail() { failed_.store(true); }
    // Any thread: the connection to the peer's port broke (the peer went away,
    // or was disconnected): what is queued is given up, later blocks refused.
    void MarkLost() { lost_.store(true); }
    bool Lost() const { return lost_.load(); }
    bool Gone() override { return Lost() || !connection_->Alive(); }

private:
    // With mutex_ held: copies one record into the ring, stamped with the
    // hand-over frame; false when it does not fit.
    bool Write(std::span<const std::uint8_t> bytes, RecordKind kind);
    // With mutex_ held: waits until the callback has consumed what was written
    // before `deadline`, or the port can no longer move it. True when drained.
    bool AwaitConsumed(std::chrono::steady_clock::time_point deadline);
    // With mutex_ held: waits until the callback has answered a reset.
    bool AwaitFlush(std::chrono::steady_clock::time_point deadline);
    bool Drained() const { return slot_->consumed.load(std::memory_order_acquire) == written_; }
    bool FlushPending() const { return slot_->flushRequest.load() != slot_->flushDone.load(); }
    bool Usable() const { return !failed_.load() && !Lost() && connection_->Alive(); }

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<OutputSlot> slot_;
    bool started_ = false;
    std::mutex mutex_;
    std::uint64_t written_ = 0; // bytes written into the ring, headers too
    std::uint8_t runningStatus_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<bool> lost_{false};
};

} // namespace velcadi::midi::jack
