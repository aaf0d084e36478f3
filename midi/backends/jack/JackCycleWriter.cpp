/*
 * Meters the events of one cycle: Room takes off what Reserve has charged through Cost, so the
 * port's buffer and the cycle budget both bound the next event.
 */
#include "midi/backends/jack/JackCycleWriter.h"

#include <algorithm>

namespace velcadi::midi::jack {

CycleWriter::CycleWriter(void* buffer, bool ump) : buffer_(buffer), ump_(ump) {
    if (buffer_ != nullptr) {
        jack_midi_clear_buffer(buffer_);
        emptyRoom_ = Room();
    }
}

std::size_t CycleWriter::Cost(std::size_t length) const {
    if (ump_) {
        // Rounded up to whole packets: 7 bytes take 2 packets, 48 bytes of the budget.
        return (length + UmpPacketBytes - 1) / UmpPacketBytes * UmpControlBytes;
    }
    return length + EventOverheadBytes;
}

std::size_t CycleWriter::Room() const {
    if (buffer_ == nullptr || spent_ >= CycleBudgetBytes) {
        return 0;
    }
    const std::size_t left = CycleBudgetBytes - spent_;
    // For UMP, whole packets only, so an event this long never costs more than is left: an unspent
    // 28672 gives 1194 packets, 7164 bytes.
    const std::size_t budgetRoom =
        ump_ ? left / UmpControlBytes * UmpPacketBytes
             : (left > EventOverheadBytes ? left - EventOverheadBytes : 0);
    const std::size_t serverRoom = jack_midi_max_event_size(buffer_);
    // Strictly below the server's own figure.
    const std::size_t belowMax = serverRoom > 0 ? serverRoom - 1 : 0;
    return std::min(belowMax, budgetRoom);
}

jack_midi_data_t* CycleWriter::Reserve(jack_nframes_t offset, std::size_t length) {
    if (length == 0 || length > Room()) {
        return nullptr;
    }
    jack_midi_data_t* event = jack_midi_event_reserve(buffer_, offset, length);
    if (event != nullptr) {
        // A refused reservation costs nothing.
        spent_ += Cost(length);
    }
    return event;
}

} // namespace velcadi::midi::jack
