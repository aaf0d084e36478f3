/*
 * Sends MIDI to one ALSA destination: short messages go straight out on the caller's thread when
 * nothing is pending, the rest through a queue that the sender thread empties. SendLoop takes an
 * item, Put cuts a block into paced chunks, SendEvent retries each event, and SendNow addresses it
 * and hands it to alsa-lib. mutex_ guards the queue, the flags and the pacer; the waits release
 * it, so a short message or a Reset can get in while a block is under way. Each SendDone runs with
 * mutex_ released.
 */
#include "midi/backends/alsa/AlsaOutput.h"

#include "midi/backends/alsa/AlsaEvents.h"

#include <cerrno>
#include <chrono>

namespace velcadi::midi::alsa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A full destination is retried after a pause; a send that cannot get through
// for this long has failed.
constexpr auto RetryPause = 1ms;
constexpr auto GiveUpAfter = 2s;

WirePacer::Time PacerNow() {
    return std::chrono::duration_cast<WirePacer::Time>(Clock::now().time_since_epoch());
}

Clock::time_point FromPacerTime(WirePacer::Time time) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(time));
}

} // namespace

Output::~Output() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        // Makes Cancelled() true, so a block in progress gives up at its next wait. Its SendDone
        // still runs on the sender thread, before the join returns.
        closing_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    sender_.join();
    for (auto& item : dropped) {
        if (item.done) {
            item.done(false);
        }
    }
    // Only after the join: until then the sender may still send from this port.
    client_->DeletePort(localPort_);
}

MMRESULT Output::SendShort(std::span<const std::uint8_t> message) {
    std::unique_lock lock(mutex_);
    if (closing_) {
        return MMSYSERR_INVALHANDLE;
    }
    if (busy_ || !queue_.empty()) {
        // Behind a block: a channel message on the wire would cut its SysEx.
        if (!MakeShortEvent(message)) {
            return MMSYSERR_INVALPARAM;
        }
        // Success here means queued, not sent: there is no SendDone to carry a later failure. The
        // bytes are copied, so the caller's buffer is free again on return.
        queue_.push_back({{message.begin(), message.end()}, {}, {}});
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }
    auto event = MakeShortEvent(message);
    if (!event) {
        return MMSYSERR_INVALPARAM;
    }
    const int result = SendNow(*event);
    if (result < 0) {
        return ResultOf(result);
    }
    pacer_.Sent(message.size(), PacerNow());
    return MMSYSERR_NOERROR;
}

MMRESULT Output::SendLong(std::span<const std::uint8_t> bytes, SendDone done) {
    std::lock_guard lock(mutex_);
    if (closing_) {
        return MMSYSERR_INVALHANDLE;
    }
    // The block is kept as a view, so the caller's bytes must stay valid until done has run.
    queue_.push_back({{}, bytes, std::move(done)});
    wake_.notify_all();
    return MMSYSERR_NOERROR;
}

void Output::Reset() {
    std::deque<Item> dropped;
    {
        std::unique_lock lock(mutex_);
        dropped.swap(queue_);
        // A SendDone that calls Reset runs on the sender thread with busy_ still set; waiting
        // there would be waiting for itself.
        if (busy_ && std::this_thread::get_id() != sender_.get_id()) {
            cancel_ = true;
            wake_.notify_all();
            idle_.wait(lock, [this] { return !busy_; });
        }
    }
    for (auto& item : dropped) {
        if (item.done) {
            item.done(false);
        }
    }
}

void Output::SendLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) {
            return;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        cancel_ = false;
        const bool sent = Put(lock, item);
        lock.unlock();
        // busy_ stays set during the callback, so short messages sent meanwhile are queued and a
        // Reset on another thread waits for the callback too.
        if (item.done) {
            item.done(sent);
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

bool Output::Put(std::unique_lock<std::mutex>& lock, const Item& item) {
    if (!item.shortMessage.empty()) {
        auto event = MakeShortEvent(item.shortMessage);
        return event && SendEvent(lock, *event);
    }
    for (const Chunk& chunk : PlanChunks(item.block.size(), SafeChunkBytes)) {
        // Wait until the wire has taken enough of what went before.
        for (;;) {
            const auto now = PacerNow();
            const auto when = pacer_.When(chunk.length, now);
            if (when <= now) {
                break;
            }
            // New work also notifies wake_, but only a cancel, a close or the time itself ends
            // this wait.
            if (wake_.wait_until(lock, FromPacerTime(when), [this] { return Cancelled(); })) {
                return false;
            }
        }
        if (Cancelled()) {
            return false;
        }
        if (!SendEvent(lock, MakeSysexEvent(item.block.subspan(chunk.offset, chunk.length)))) {
            return false;
        }
        pacer_.Sent(chunk.length, PacerNow());
    }
    return true;
}

bool Output::SendEvent(std::unique_lock<std::mutex>& lock, snd_seq_event_t event) {
    const auto giveUp = Clock::now() + GiveUpAfter;
    for (;;) {
        const int result = SendNow(event);
        if (result >= 0) {
            return true;
        }
        // A full destination (its input pool, or ours) drains: try again.
        if ((result != -EAGAIN && result != -ENOMEM) || Clock::now() >= giveUp) {
            return false;
        }
        if (wake_.wait_for(lock, RetryPause, [this] { return Cancelled(); })) {
            return false;
        }
    }
}

int Output::SendNow(snd_seq_event_t& event) {
    // Addressed to the destination itself rather than to our subscribers, so
    // that a port that has gone away is an error and not a silent loss.
    snd_seq_ev_set_source(&event, localPort_);
    snd_seq_ev_set_dest(&event, destClient_, destPort_);
    snd_seq_ev_set_direct(&event);
    // Taken inside mutex_ and for one call only, so the pauses between retries do not hold up
    // other users of the client's sequencer.
    std::lock_guard seqLock(client_->SeqMutex());
    return snd_seq_event_output_direct(client_->Seq(), &event);
}
} // namespace velcadi::midi::alsa
