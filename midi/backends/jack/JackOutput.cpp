#include "midi/backends/jack/JackOutput.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/jack/JackClose.h"

#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace velcadi::midi::jack {

namespace {

constexpr std::uint8_t StatusBit = 0x80;
constexpr std::uint8_t SystemStatus = 0xF0;

// A drain waits this long beyond the wire time of what a paced port still
// holds, and this long in all for an unpaced one: a few periods of any server.
constexpr auto DrainGrace = 2s;

// Before a port that has sent leaves, the cycle that put out its last events
// ends, and one more that writes its buffer empty; bounded, for a server that
// has stalled.
constexpr std::uint64_t EmptyingCycles = 2;
constexpr auto EmptyingBound = 1s;

// One wait on the callback's progress: short enough to notice a server that
// has gone without posting.
constexpr auto ProgressWaitSlice = 100ms;

// Counts a thread among those the callback posts progress to.
class ProgressWaiter {
public:
    explicit ProgressWaiter(OutputSlot& slot) : slot_(slot) { ++slot_.waiters; }
    ProgressWaiter(const ProgressWaiter&) = delete;
    ProgressWaiter& operator=(const ProgressWaiter&) = delete;
    ~ProgressWaiter() { --slot_.waiters; }

    void WaitUntil(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        slot_.progress.WaitFor(std::clamp(left, std::chrono::milliseconds(1),
                                          std::chrono::milliseconds(ProgressWaitSlice)));
    }

private:
    OutputSlot& slot_;
};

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
        [[maybe_unused]] const bool drained = Drain(); // a close cannot report it
        if (written_ != 0) {
            // The peer reads the port's last events a second time when the
            // port leaves the graph before a cycle has written its buffer
            // again: measured on jackd under load and on PipeWire, where a
            // dump sent just before a close arrived twice.
            [[maybe_unused]] const bool emptied =
                connection_->AwaitCycles(EmptyingCycles, EmptyingBound);
        }
        connection_->RemoveSlot(slot_.get());
        connection_->Detach(this);
    }
    if (connection_->Alive()) {
        UnregisterWithin(connection_, slot_->port);
    }
}

MMRESULT Output::SendShort(std::span<const std::uint8_t> message) {
    if (message.empty() || message.size() > ShortMessageMaxBytes) {
        return MMSYSERR_INVALPARAM;
    }
    std::array<std::uint8_t, ShortMessageMaxBytes> bytes{};
    std::size_t length = 0;
    std::lock_guard lock(mutex_);
    if (!Usable()) {
        return MIDIERR_NODEVICE;
    }
    // A JACK event always starts with its status: restore a running status.
    std::uint8_t status = runningStatus_;
    if ((message[0] & StatusBit) == 0) {
        if (status == 0) {
            return MMSYSERR_INVALPARAM;
        }
        bytes[length++] = status;
    } else if (message[0] < SystemStatus) {
        status = message[0];
    }
    for (const std::uint8_t byte : message) {
        if (length < bytes.size()) {
            bytes[length++] = byte;
        }
    }
    if (FlushPending() || !Write(std::span(bytes.data(), length), RecordKind::Short)) {
        return MIDIERR_NOTREADY; // the queue is full
    }
    runningStatus_ = status;
    return MMSYSERR_NOERROR;
}

SysExCarriage Output::Carriage() const {
    if (!slot_->wholeOnly) {
        return {};
    }
    return {false, slot_->largestEvent.load(std::memory_order_relaxed)};
}

MMRESULT Output::SendLong(std::span<const std::uint8_t> bytes, SendDone done) {
    const bool whole = bytes.size() >= 2 && bytes.front() == korbane::SysExStart &&
                       bytes.back() == korbane::SysExEnd;
    if (slot_->wholeOnly &&
        (!whole || bytes.size() > slot_->largestEvent.load(std::memory_order_relaxed))) {
        return MMSYSERR_NOTSUPPORTED; // the server would drop it, or all of it but its start
    }
    {
        std::lock_guard lock(mutex_);
        if (!Usable()) {
            return MIDIERR_NODEVICE;
        }
        if (FlushPending() || !Write(bytes, whole ? RecordKind::WholeSysEx : RecordKind::Piece)) {
            return MIDIERR_NOTREADY; // the queue is full
        }
    }
    // Taken: the caller may reuse its bytes.
    if (done) {
        done(true);
    }
    return MMSYSERR_NOERROR;
}

bool Output::Write(std::span<const std::uint8_t> bytes, RecordKind kind) {
    jack_ringbuffer_t* ring = slot_->ring.get();
    const std::size_t length = sizeof(RecordHeader) + bytes.size();
    if (jack_ringbuffer_write_space(ring) < length) {
        return false;
    }
    const RecordHeader header{static_cast<std::uint32_t>(bytes.size()), kind,
                              jack_frame_time(connection_->Client())};
    // Header and bytes are in the ring before the callback can see either:
    // jack_ringbuffer_write publishes each part as it goes, so both go in
    // through the write vector and are published at once.
    std::array<jack_ringbuffer_data_t, 2> vector{};
    jack_ringbuffer_get_write_vector(ring, vector.data());
    std::size_t at = 0;
    const auto put = [&](const void* from, std::size_t n) {
        const auto* source = static_cast<const char*>(from);
        while (n > 0) {
            const bool first = at < vector[0].len;
            const std::size_t offset = first ? at : at - vector[0].len;
            const jack_ringbuffer_data_t& part = vector[first ? 0 : 1];
            const std::size_t chunk = std::min(n, part.len - offset);
            std::memcpy(part.buf + offset, source, chunk);
            source += chunk;
            n -= chunk;
            at += chunk;
        }
    };
    put(&header, sizeof header);
    put(bytes.data(), bytes.size());
    std::atomic_thread_fence(std::memory_order_release);
    jack_ringbuffer_write_advance(ring, length);
    written_ += length;
    return true;
}

bool Output::Drain() {
    std::lock_guard lock(mutex_);
    const std::uint64_t left = written_ - slot_->consumed.load(std::memory_order_acquire);
    auto bound = std::chrono::steady_clock::now() + DrainGrace;
    if (slot_->paced) {
        bound += WireTime(static_cast<std::size_t>(left));
    }
    return AwaitConsumed(bound);
}

bool Output::AwaitConsumed(std::chrono::steady_clock::time_point deadline) {
    ProgressWaiter waiter(*slot_);
    while (!Drained()) {
        if (!Usable() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        waiter.WaitUntil(deadline);
    }
    return true;
}

bool Output::AwaitFlush(std::chrono::steady_clock::time_point deadline) {
    ProgressWaiter waiter(*slot_);
    while (FlushPending()) {
        if (!connection_->Alive() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        waiter.WaitUntil(deadline);
    }
    return true;
}

void Output::Reset() {
    std::lock_guard lock(mutex_);
    if (!connection_->Alive() || failed_.load()) {
        return;
    }
    slot_->flushRequest.fetch_add(1);
    // Unanswered, the request stays: the callback drops the ring's bytes
    // before it sends anything again, and nothing is written till then.
    [[maybe_unused]] const bool answered =
        AwaitFlush(std::chrono::steady_clock::now() + DetachBound);
}

} // namespace velcadi::midi::jack
