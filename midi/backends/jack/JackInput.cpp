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
    // What is published now is handed on below; damage counted before it was
    // published is seen here, so the sink hears of it first.
    std::size_t available = jack_ringbuffer_read_space(ring);
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint32_t damage = slot_->damage.load(std::memory_order_acquire);
    const std::uint32_t xruns = connection_->XRuns();
    if (damage != seenDamage_ || xruns != seenXRuns_) {
        seenDamage_ = damage;
        seenXRuns_ = xruns;
        sink_.Damaged();
    }
    std::uint32_t length = 0;
    // The callback publishes each event's length and bytes together.
    while (available >= sizeof length &&
           jack_ringbuffer_read(ring, reinterpret_cast<char*>(&length), sizeof length) ==
               sizeof length) {
        bytes_.resize(length);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes_.data()), length);
        available -= sizeof length + length;
        if (!bytes_.empty()) {
            sink_.Receive(bytes_);
        }
    }
}

} // namespace velcadi::midi::jack
