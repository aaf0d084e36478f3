#include "midi/backends/jack/JackOpen.h"

#include "midi/backends/jack/JackClose.h"
#include "midi/backends/jack/JackSupport.h"
#include "platform/CHandle.h"

#include <jack/jack.h>
#include <jack/session.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace velcadi::midi::jack {

namespace {

std::atomic<int> underway{0};

// A client opened again under the server's name for it at most this often.
constexpr int NameRetries = 2;

// Text libjack allocated, freed with jack_free.
using JackText = CHandle<char, jack_free>;

// The name the server knows `client` by, from its uuid; empty when the
// library cannot say.
std::string ServerSideName(jack_client_t* client) {
    const JackText uuid(jack_client_get_uuid(client));
    if (!uuid) {
        return {};
    }
    const JackText name(jack_get_client_name_by_uuid(client, uuid.get()));
    return name ? std::string(name.get()) : std::string();
}

// A server that renames a client whose name is taken says so in the name it
// answers with, and the client's ports carry the new name. PipeWire 0.3.65
// renames it in the server only: the client keeps the asked-for name for
// itself, names its ports after it, and they collide with the ports of the
// client that holds that name. Such a client is opened again under the name
// the server gave it.
jack_client_t* OpenNow(const std::string& name) {
    QuietJack quiet;
    jack_status_t status{};
    ClientHandle client(jack_client_open(name.c_str(), JackNoStartServer, &status));
    for (int retry = 0; client && retry < NameRetries; ++retry) {
        const std::string serverName = ServerSideName(client.get());
        if (serverName.empty() || serverName == jack_get_client_name(client.get())) {
            break;
        }
        client.reset();
        client = ClientHandle(jack_client_open(serverName.c_str(), JackNoStartServer, &status));
    }
    return client.release();
}

// Shared by the opener and the opening thread: the client is the opener's if
// it still waits when libjack answers, else the thread closes it.
struct OpenState {
    std::mutex mutex;
    std::condition_variable answered;
    bool over = false;               // under mutex
    bool givenUp = false;            // under mutex
    ClientHandle client;             // under mutex; the opener's once over and not given up on
    std::atomic<bool> opening{true}; // until the thread is done with the client
};

} // namespace

ClientHandle OpenWithin(const std::string& name, std::chrono::milliseconds bound,
                        OpenLeftBehind& leftBehind) {
    auto state = std::make_shared<OpenState>();
    ++underway;
    std::thread opener;
    try {
        opener = std::thread([state, name] {
            ClientHandle client(OpenNow(name));
            {
                std::lock_guard lock(state->mutex);
                if (!state->givenUp) {
                    state->client = std::move(client);
                }
                state->over = true;
            }
            state->answered.notify_one();
            // Still held only when given up on. Never activated, no callback
            // set: closing it is all there is.
            client.reset();
            state->opening.store(false);
            --underway;
        });
    } catch (const std::system_error&) {
        --underway;
        return ClientHandle(OpenNow(name)); // without a thread, without a bound
    }
    std::unique_lock lock(state->mutex);
    if (state->answered.wait_for(lock, bound, [&] { return state->over; })) {
        ClientHandle client = std::move(state->client);
        lock.unlock();
        opener.join();
        return client;
    }
    state->givenUp = true;
    lock.unlock();
    opener.detach();
    leftBehind = OpenLeftBehind(state, &state->opening);
    SayGivenUp("open", name, bound);
    return nullptr;
}

int OpensUnderway() {
    return underway.load();
}

} // namespace velcadi::midi::jack
