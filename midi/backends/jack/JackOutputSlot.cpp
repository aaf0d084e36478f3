#include "midi/backends/jack/JackOutputSlot.h"

#include <jack/midiport.h>

#include <algorithm>
#include <limits>

namespace velcadi::midi::jack {

bool OutputSlot::Process(jack_nframes_t frames, WirePacer::Time now) {
    void* buffer = jack_port_get_buffer(port, frames);
    if (buffer == nullptr) {
        return false;
    }
    jack_midi_clear_buffer(buffer);
    jack_ringbuffer_t* bytes = ring.get();

    const std::uint32_t request = flushRequest.load(std::memory_order_acquire);
    if (request != flushDone.load(std::memory_order_relaxed)) {
        jack_ringbuffer_read_advance(bytes, jack_ringbuffer_read_space(bytes));
        inRecord = false;
        remaining = 0;
        flushDone.store(request, std::memory_order_release);
    }

    std::size_t allowance = paced ? pacer.Allowance(now) : std::numeric_limits<std::size_t>::max();
    bool moved = false;
    for (;;) {
        if (!inRecord) {
            if (jack_ringbuffer_read_space(bytes) < sizeof(RecordHeader)) {
                break;
            }
            jack_ringbuffer_read(bytes, reinterpret_cast<char*>(&record), sizeof record);
            inRecord = true;
            remaining = record.length;
        }
        if (remaining > 0) {
            const std::size_t n =
                std::min({remaining, jack_ringbuffer_read_space(bytes), MaxEventBytes,
                          jack_midi_max_event_size(buffer), allowance});
            if (n == 0 || (record.whole != 0 && n < remaining)) {
                break; // the rest waits for the next period
            }
            if (n == remaining && record.id != 0 &&
                jack_ringbuffer_write_space(done.get()) < sizeof record.id) {
                break;
            }
            jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, n);
            if (event == nullptr) {
                break;
            }
            jack_ringbuffer_read(bytes, reinterpret_cast<char*>(event), n);
            remaining -= n;
            moved = true;
            if (paced) {
                pacer.Sent(n, now);
                allowance -= n;
            }
            if (remaining > 0) {
                continue;
            }
        }
        if (record.id != 0) {
            if (jack_ringbuffer_write_space(done.get()) < sizeof record.id) {
                break;
            }
            jack_ringbuffer_write(done.get(), reinterpret_cast<const char*>(&record.id),
                                  sizeof record.id);
            moved = true;
        }
        inRecord = false;
    }
    return moved;
}

} // namespace velcadi::midi::jack
