#include "midi/backends/jack/JackOutputSlot.h"

#include "midi/backends/jack/JackCycleWriter.h"

#include <jack/midiport.h>

#include <algorithm>
#include <limits>

namespace velcadi::midi::jack {

void OutputSlot::Process(jack_nframes_t frames, jack_nframes_t cycleStart, WirePacer::Time now) {
    CycleWriter writer(jack_port_get_buffer(port, frames), ump);
    if (writer.EmptyRoom() == 0) {
        return;
    }
    largestEvent.store(writer.EmptyRoom(), std::memory_order_relaxed);
    jack_ringbuffer_t* bytes = ring.get();
    const std::uint64_t consumedBefore = consumed.load(std::memory_order_relaxed);
    std::uint64_t read = 0;

    const std::uint32_t request = flushRequest.load(std::memory_order_acquire);
    const bool flushing = request != flushDone.load(std::memory_order_relaxed);
    if (flushing) {
        const std::size_t dropped = jack_ringbuffer_read_space(bytes);
        jack_ringbuffer_read_advance(bytes, dropped);
        read += dropped;
        inRecord = false;
        remaining = 0;
    }

    std::size_t allowance = paced ? pacer.Allowance(now) : std::numeric_limits<std::size_t>::max();
    // Events of one cycle must not go back in time.
    jack_nframes_t offset = 0;
    for (;;) {
        if (!inRecord) {
            if (jack_ringbuffer_read_space(bytes) < sizeof(RecordHeader)) {
                break;
            }
            // Peeked, not read, so that a record not yet due stays whole.
            RecordHeader next;
            jack_ringbuffer_peek(bytes, reinterpret_cast<char*>(&next), sizeof next);
            // Where its hand-over frame falls in this cycle, one period on.
            const auto due = static_cast<std::int32_t>(next.handedOver + frames - cycleStart);
            if (due >= static_cast<std::int32_t>(frames)) {
                break; // handed over during this cycle: it goes in the next one
            }
            offset = std::max(offset, static_cast<jack_nframes_t>(std::max(due, 0)));
            jack_ringbuffer_read_advance(bytes, sizeof next);
            read += sizeof next;
            record = next;
            inRecord = true;
            remaining = record.length;
        }
        if (remaining > 0) {
            // A paced port gets a whole message in pieces at the wire rate,
            // unless its server would drop the pieces.
            const bool oneEvent = record.kind == RecordKind::Short || wholeOnly ||
                                  (record.kind == RecordKind::WholeSysEx && !paced &&
                                   record.length <= writer.EmptyRoom());
            const std::size_t n =
                oneEvent ? remaining
                         : std::min({remaining, jack_ringbuffer_read_space(bytes), MaxPieceBytes,
                                     writer.Room(), allowance});
            if (n == 0 || (oneEvent && (n > writer.Room() || (paced && !wholeOnly && n > allowance)))) {
                break; // the rest waits for the next period
            }
            jack_midi_data_t* event = writer.Reserve(offset, n);
            if (event == nullptr) {
                break;
            }
            jack_ringbuffer_read(bytes, reinterpret_cast<char*>(event), n);
            read += n;
            remaining -= n;
            if (paced) {
                pacer.Sent(n, now);
                allowance -= std::min(n, allowance);
            }
            if (remaining > 0) {
                continue;
            }
        }
        inRecord = false;
    }

    if (read > 0) {
        consumed.store(consumedBefore + read, std::memory_order_release);
    }
    if (flushing) {
        flushDone.store(request, std::memory_order_release);
    }
    if ((read > 0 || flushing) && waiters.load(std::memory_order_acquire) > 0) {
        progress.Post();
    }
}

} // namespace velcadi::midi::jack
