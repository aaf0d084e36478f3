/*
 * Copies a cycle's events into free ring space, each as length then bytes, hidden until Publish,
 * and raises the damage count when some were lost.
 */
#include "midi/backends/jack/JackInputSlot.h"

#include "midi/KorbaneMessages.h"

#include <jack/midiport.h>

namespace velcadi::midi::jack {

bool InputSlot::Stage(jack_nframes_t frames, bool damaged) {
    // Begun before the early return, so a Publish after it finds nothing staged.
    staged.Begin(ring.get());
    void* buffer = jack_port_get_buffer(port, frames);
    if (buffer == nullptr) {
        if (damaged) {
            damage.fetch_add(1, std::memory_order_release);
        }
        return false;
    }
    // Events the writer could not fit in its port buffer are gone.
    damaged = damaged || jack_midi_get_lost_event_count(buffer) > 0;
    bool arrived = false;
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) {
            damaged = true;
            continue;
        }
        const auto length = static_cast<std::uint32_t>(event.size);
        // A message in one event opens and closes here; one in pieces stays open until a later
        // event ends it.
        if (length > 0 && event.buffer[0] == korbane::SysExStart) {
            sysExOpen = true;
        }
        if (length > 0 && event.buffer[length - 1] == korbane::SysExEnd) {
            sysExOpen = false;
        }
        // Length and bytes go in together or not at all, or the reader would take data for a
        // length: 3 bytes need 7 free.
        if (staged.Room() < sizeof length + length) {
            damaged = true; // the backend's thread is far behind
            continue;
        }
        staged.Put(&length, sizeof length);
        staged.Put(event.buffer, length);
        arrived = true;
    }
    if (wholeOnly && sysExOpen) {
        damaged = true;
    }
    sysExOpen = false;
    // Counted once here, however many events were lost.
    if (damaged) {
        damage.fetch_add(1, std::memory_order_release);
    }
    return arrived;
}

void InputSlot::Publish(bool late) {
    if (late) {
        damage.fetch_add(1, std::memory_order_release);
    }
    staged.Publish();
}

} // namespace velcadi::midi::jack
