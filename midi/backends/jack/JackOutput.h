#pragma once

#include "midi/backends/Backend.h"
#include "midi/backends/jack/JackConnection.h"
#include "midi/backends/jack/JackOutputSlot.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace velcadi::midi::jack {

constexpr std::size_t ShortMessageMaxBytes = 3;

// SendShort, SendLong and Reset may be called on any thread; SendDone comes on
// the backend's thread, or on the thread of Reset or of the destructor.
class Output final : public OutputDevice {
public:
    Output(std::shared_ptr<Connection> connection, std::unique_ptr<OutputSlot> slot)
        : connection_(std::move(connection)), slot_(std::move(slot)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() override;

    // Puts the port in the process callback's hands; false when every slot is taken.
    bool Start();
    jack_port_t* Port() const { return slot_->port; }

    MMRESULT SendShort(std::span<const std::uint8_t> message) override;
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override;
    void Reset() override;

    using Calls = std::vector<std::pair<SendDone, bool>>;
    // Called on the backend's thread: feeds the ring, gathers finished blocks.
    void Service(Calls& calls);
    // Called on the backend's thread once the server has gone or the port is lost.
    void Fail(Calls& calls);
    // Any thread: the connection to the peer's port broke (the peer went away,
    // or was disconnected): what is queued is given up, later blocks refused.
    void MarkLost() { lost_.store(true); }
    bool Lost() const { return lost_.load(); }
    bool Gone() override { return Lost() || !connection_->Alive(); }

private:
    struct Pending {
        std::array<std::uint8_t, ShortMessageMaxBytes> shortMessage{};
        std::span<const std::uint8_t> bytes; // a block, or the short message
        SendDone done;
        std::uint64_t id = 0;
        std::size_t written = 0;
        bool headerWritten = false;
        bool whole = false;
    };
    struct InFlight {
        std::uint64_t id;
        SendDone done;
    };

    void Feed();                    // with mutex_ held
    void CollectDone(Calls& calls); // with mutex_ held
    void DropAll(Calls& calls);     // with mutex_ held
    bool FlushPending() const { return slot_->flushRequest.load() != slot_->flushDone.load(); }

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<OutputSlot> slot_;
    bool started_ = false;
    std::mutex mutex_;
    std::deque<Pending> queue_;
    std::deque<InFlight> inFlight_;
    std::uint64_t nextId_ = 0;
    std::uint8_t runningStatus_ = 0;
    bool failed_ = false;
    std::atomic<bool> lost_{false};
};

} // namespace velcadi::midi::jack
