#include "midi/backends/jack/JackInput.h"

#include "midi/backends/jack/JackClose.h"

#include <jack/ringbuffer.h>

namespace velcadi::midi::jack {

bool Input::Start() {
    started_ = connection_->AddSlot(slot_.get());
    if (started_) {
        connection_->Attach(this);
    }
    return started_;
}

Input::~Input() {
    if (started_) {
        connection_->RemoveSlot(slot_.get());
        connection_->Detach(this);
    }
    if (connection_->Alive()) {
        UnregisterWithin(connection_, slot_->port);
    }
}

void Input::Drain() {
    jack_ringbuffer_t* ring = slot_->ring.get();
    // Bytes are handed on once a whole cycle has ended after the one that
    // published them: jackd in synchronous mode tells the other clients of a
    // late client's xrun after the cycle it spoiled (measured 0.1 to 0.4 ms
    // after it, idle and beside two busy loops), so the sink hears of damage
    // before the bytes it may have touched, as from every other backend. Once
    // the server has gone no notice comes: everything goes at once.
    const std::uint64_t cycles = connection_->CyclesEnded();
    const std::size_t readable = jack_ringbuffer_read_space(ring);
    std::size_t released = 0;
    bool marked = false;
    if (!connection_->Alive()) {
        released = readable;
    } else if (cycles >= markedAt_ + InputHoldCycles) {
        released = marked_;
        marked = true;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint32_t damage = slot_->damage.load(std::memory_order_acquire);
    const std::uint32_t xruns = connection_->XRuns();
    if (damage != seenDamage_ || xruns != seenXRuns_) {
        seenDamage_ = damage;
        seenXRuns_ = xruns;
        sink_.Damaged();
    }
    std::size_t left = released;
    std::uint32_t length = 0;
    // The callback publishes each event's length and bytes together.
    while (left >= sizeof length && jack_ringbuffer_read(ring, reinterpret_cast<char*>(&length),
                                                         sizeof length) == sizeof length) {
        bytes_.resize(length);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes_.data()), length);
        left -= sizeof length + length;
        if (!bytes_.empty()) {
            sink_.Receive(bytes_);
        }
    }
    if (marked) {
        // Everything readable at this look, from where reading goes on.
        marked_ = readable - (released - left);
        markedAt_ = cycles;
    }
}

} // namespace velcadi::midi::jack
