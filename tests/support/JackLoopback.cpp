/*
 * Copies each incoming MIDI event to the output in the same JACK cycle, at the same frame offset,
 * leaving out every dropEvery-th data byte when that is above 0. The copy is built in event_,
 * which is reserved before the client opens.
 */
#include "tests/support/JackLoopback.h"

#include "midi/backends/jack/JackCycleWriter.h"
#include "midi/backends/jack/JackServerIdentity.h"

#include <jack/midiport.h>

#include <cstring>

namespace velcadi::test {
namespace {

constexpr std::uint8_t FirstStatusByte = 0x80;
// Room for the largest event a server hands over, taken before the client
// runs: the real-time thread allocates nothing.
constexpr std::size_t LargestEvent = 64 * 1024;

} // namespace

JackLoopback::JackLoopback(int dropEvery) : dropEvery_(dropEvery) {
    event_.reserve(LargestEvent);
    ump_ = midi::jack::LoadedJackServer().ConvertsToUmp();
    OpenJackTestClient(jack_, dropEvery > 0 ? "VelcadiLossyLoop" : "VelcadiLoop",
                       &JackLoopback::Process, this);
}

int JackLoopback::Process(std::uint32_t frames, void* arg) {
    auto* self = static_cast<JackLoopback*>(arg);
    void* in = jack_port_get_buffer(self->jack_.in, frames);
    midi::jack::CycleWriter writer(jack_port_get_buffer(self->jack_.out, frames), self->ump_);
    if (in == nullptr)
        return 0;
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        // A larger event is skipped, since copying it could make event_ grow and allocate on the
        // real-time thread.
        if (jack_midi_event_get(&event, in, i) != 0 || event.size > LargestEvent)
            continue;
        self->event_.clear();
        for (std::size_t j = 0; j < event.size; ++j) {
            const std::uint8_t byte = event.buffer[j];
            // The count runs on across events, and status bytes pass uncounted. With dropEvery 3,
            // F0 01 02 03 04 F7 leaves as F0 01 02 04 F7; 04 was the fourth data byte, so the next
            // event loses its second.
            if (byte < FirstStatusByte && self->dropEvery_ > 0 &&
                ++self->dataBytes_ % self->dropEvery_ == 0) {
                self->dropped_.fetch_add(1);
                continue;
            }
            self->event_.push_back(byte);
        }
        if (self->event_.empty())
            continue;
        jack_midi_data_t* room = writer.Reserve(event.time, self->event_.size());
        if (room != nullptr)
            std::memcpy(room, self->event_.data(), self->event_.size());
    }
    return 0;
}

} // namespace velcadi::test
