/*
 * Registers the requested ports on a new JACK client and activates it. The members are set only
 * once every step has succeeded, so a failure on the way leaves Running() false.
 */
#include "tests/support/JackPorts.h"

namespace velcadi::test {

JackPorts::JackPorts(const std::string& client, const std::vector<std::string>& ins,
                     const std::vector<std::string>& outs) {
    jack_status_t status{};
    // With JackUseExactName the open fails when the name is taken, where JACK would otherwise pick
    // another name.
    midi::jack::ClientHandle handle(jack_client_open(
        client.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
        &status));
    if (!handle) {
        return;
    }
    for (const auto* names : {&ins, &outs}) {
        const unsigned long flags = names == &ins ? JackPortIsInput : JackPortIsOutput;
        for (const std::string& port : *names) {
            if (jack_port_register(handle.get(), port.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0) ==
                nullptr) {
                return;
            }
        }
    }
    // Active, so that its ports can be connected to.
    if (jack_activate(handle.get()) == 0) {
        name_ = jack_get_client_name(handle.get());
        client_ = std::move(handle);
    }
}

} // namespace velcadi::test
