/*
 * Builds a JACK client in a local handle and hands it to the caller only once it is active, so an
 * empty client means some step failed.
 */
#include "tests/support/JackTestClient.h"

#include "tests/support/JackServer.h"

namespace velcadi::test {
namespace {

void Silent(const char*) {}

} // namespace

JackTestClient::~JackTestClient() {
    if (client) [[maybe_unused]]
        const int deactivated = jack_deactivate(client.get());
}

void OpenJackTestClient(JackTestClient& opened, const std::string& base,
                        JackProcessCallback process, void* arg) {
    jack_set_error_function(&Silent);
    jack_status_t status{};
    midi::jack::ClientHandle client(
        jack_client_open(JackServer::ClientName(base).c_str(), JackNoStartServer, &status));
    if (!client)
        return;
    opened.name = jack_get_client_name(client.get());
    opened.in = jack_port_register(client.get(), "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    opened.out =
        jack_port_register(client.get(), "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The process callback may run before this function returns, so the ports are already stored
    // while opened.client is still empty.
    if (opened.in == nullptr || opened.out == nullptr ||
        jack_set_process_callback(client.get(), process, arg) != 0 ||
        jack_activate(client.get()) != 0)
        return;
    // Until this move the local handle owns the client: a failure above closes it, though name, in
    // and out may stay set.
    opened.client = std::move(client);
}

} // namespace velcadi::test
