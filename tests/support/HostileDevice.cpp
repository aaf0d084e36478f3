/*
 * Plays a scripted list of replies after each dump request, plus optional periodic chatter. A JACK
 * cycle reads the input before it writes the output, so the first reply can leave in the cycle its
 * request arrived in.
 */
#include "tests/support/HostileDevice.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/jack/JackCycleWriter.h"
#include "midi/backends/jack/JackServerIdentity.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstring>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;

bool IsDumpRequest(const jack_midi_event_t& event) {
    if (event.size != k::CommandMessageLength)
        return false;
    // The model byte comes from the event itself, so a request for any model matches.
    const auto request = k::ShortMessage(event.buffer[k::ModelOffset], k::CommandDumpRequest);
    return std::equal(request.begin(), request.end(), event.buffer);
}

} // namespace

HostileDevice::HostileDevice(Script script) : script_(std::move(script)) {
    nextReply_ = script_.replies.size();
    ump_ = midi::jack::LoadedJackServer().ConvertsToUmp();
    OpenJackTestClient(jack_, "VelcadiHostile", &HostileDevice::Process, this);
}

int HostileDevice::Process(std::uint32_t frames, void* arg) {
    auto* self = static_cast<HostileDevice*>(arg);
    self->TakeRequests(jack_port_get_buffer(self->jack_.in, frames));
    self->Write(jack_port_get_buffer(self->jack_.out, frames));
    ++self->cycle_;
    return 0;
}

void HostileDevice::TakeRequests(void* in) {
    if (in == nullptr)
        return;
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, in, i) == 0 && IsDumpRequest(event)) {
            requests_.fetch_add(1);
            // A request that comes midway starts the replies over; two in one cycle are both
            // counted but start one run.
            nextReply_ = 0;
        }
    }
}

void HostileDevice::Write(void* out) {
    midi::jack::CycleWriter writer(out, ump_);
    const auto put = [&writer](const Bytes& message) {
        jack_midi_data_t* room = writer.Reserve(0, message.size());
        if (room != nullptr)
            std::memcpy(room, message.data(), message.size());
        return room != nullptr;
    };
    // Without room the index stays put, so the same reply is tried again next cycle.
    if (nextReply_ < script_.replies.size() && put(script_.replies[nextReply_]))
        ++nextReply_;
    // cycle_ starts at 0: with chatterCycles 4, chatter is due in cycles 0, 4, 8 and so on.
    if (!script_.chatter.empty() && cycle_ % std::max(script_.chatterCycles, 1) == 0 &&
        put(script_.chatter))
        chatterSent_.fetch_add(1);
}

} // namespace velcadi::test
