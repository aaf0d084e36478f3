#include "midi/backends/jack/JackOutput.h"

#include <jack/ringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace velcadi::midi::jack {

namespace {

constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t SystemStatus = 0xF0;

} // namespace

bool Output::Start() {
    started_ = connection_->AddSlot(slot_.get());
    if (started_) {
        connection_->Attach(this);
    }
    return started_;
}

Output::~Output() {
    if (started_) {
        connection_->RemoveSlot(slot_.get());
        connection_->Detach(this);
    }
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        DropAll(calls);
    }
    for (auto& [done, sent] : calls) {
        done(sent);
    }
    if (connection_->Alive()) {
        // Fails only when the server has just gone, which took the port with it.
        [[maybe_unused]] const int unregistered =
            jack_port_unregister(connection_->Client(), slot_->port);
    }
}

MMRESULT Output::SendShort(std::span<const std::uint8_t> message) {
    if (message.empty() || message.size() > ShortMessageMaxBytes) {
        return MMSYSERR_INVALPARAM;
    }
    Pending pending;
    std::size_t length = 0;
    std::lock_guard lock(mutex_);
    if (failed_ || Lost() || !connection_->Alive()) {
        return MIDIERR_NODEVICE;
    }
    // A JACK event always starts with its status: restore a running status.
    if ((message[0] & StatusBit) == 0) {
        if (runningStatus_ == 0) {
            return MMSYSERR_INVALPARAM;
        }
        pending.shortMessage[length++] = runningStatus_;
    } else if (message[0] < SystemStatus) {
        runningStatus_ = message[0];
    }
    for (const std::uint8_t byte : message) {
        if (length < pending.shortMessage.size()) {
            pending.shortMessage[length++] = byte;
        }
    }
    pending.whole = true;
    queue_.push_back(std::move(pending));
    queue_.back().bytes = std::span(queue_.back().shortMessage.data(), length);
    Feed();
    connection_->Wake();
    return MMSYSERR_NOERROR;
}

MMRESULT Output::SendLong(std::span<const std::uint8_t> bytes, SendDone done) {
    std::lock_guard lock(mutex_);
    if (failed_ || Lost() || !connection_->Alive()) {
        return MIDIERR_NODEVICE;
    }
    Pending pending;
    pending.bytes = bytes;
    pending.done = std::move(done);
    pending.id = ++nextId_;
    queue_.push_back(std::move(pending));
    Feed();
    connection_->Wake();
    return MMSYSERR_NOERROR;
}

void Output::Reset() {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        CollectDone(calls); // blocks that did go out before the reset
        if (connection_->Alive() && !failed_) {
            slot_->flushRequest.fetch_add(1);
            const auto bound = std::chrono::steady_clock::now() + DetachBound;
            while (FlushPending() && connection_->Alive() &&
                   std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(PollPause);
            }
            // Unanswered, the request stays: the callback drops the ring's
            // bytes before it sends anything again, and nothing is fed till then.
        }
        DropAll(calls);
    }
    for (auto& [done, sent] : calls) {
        done(sent);
    }
}

void Output::Service(Calls& calls) {
    std::lock_guard lock(mutex_);
    CollectDone(calls);
    Feed();
}

void Output::Fail(Calls& calls) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    DropAll(calls);
}

void Output::Feed() {
    if (failed_ || FlushPending()) {
        return;
    }
    jack_ringbuffer_t* ring = slot_->ring.get();
    while (!queue_.empty()) {
        Pending& front = queue_.front();
        if (!front.headerWritten) {
            // A short message goes in with its header in one write, so the
            // callback never sees one without the other.
            std::array<char, sizeof(RecordHeader) + ShortMessageMaxBytes> head{};
            const RecordHeader header{static_cast<std::uint32_t>(front.bytes.size()),
                                      front.whole ? 1u : 0u, front.id};
            std::memcpy(head.data(), &header, sizeof header);
            std::size_t length = sizeof header;
            if (front.whole) {
                std::memcpy(head.data() + length, front.bytes.data(), front.bytes.size());
                length += front.bytes.size();
            }
            if (jack_ringbuffer_write_space(ring) < length) {
                return;
            }
            jack_ringbuffer_write(ring, head.data(), length);
            front.headerWritten = true;
            front.written = front.whole ? front.bytes.size() : 0;
        }
        const std::size_t n =
            std::min(front.bytes.size() - front.written, jack_ringbuffer_write_space(ring));
        if (n > 0) {
            jack_ringbuffer_write(
                ring, reinterpret_cast<const char*>(front.bytes.data() + front.written), n);
            front.written += n;
        }
        if (front.written < front.bytes.size()) {
            return; // the ring is full: more when the callback has drained it
        }
        if (front.id != 0) {
            inFlight_.push_back({front.id, std::move(front.done)});
        }
        queue_.pop_front();
    }
}

void Output::CollectDone(Calls& calls) {
    std::uint64_t id = 0;
    while (jack_ringbuffer_read(slot_->done.get(), reinterpret_cast<char*>(&id), sizeof id) ==
           sizeof id) {
        // Blocks finish in the order they went in.
        while (!inFlight_.empty() && inFlight_.front().id <= id) {
            calls.emplace_back(std::move(inFlight_.front().done), inFlight_.front().id == id);
            inFlight_.pop_front();
        }
    }
}

void Output::DropAll(Calls& calls) {
    for (auto& flight : inFlight_) {
        calls.emplace_back(std::move(flight.done), false);
    }
    inFlight_.clear();
    for (auto& pending : queue_) {
        if (pending.done) {
            calls.emplace_back(std::move(pending.done), false);
        }
    }
    queue_.clear();
}

} // namespace velcadi::midi::jack
