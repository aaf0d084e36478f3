#include "midi/backends/jack/JackOpen.h"

#include "midi/backends/jack/JackClose.h"
#include "midi/backends/jack/JackSupport.h"

#include <jack/jack.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace velcadi::midi::jack {

namespace {

std::atomic<int> underway{0};

jack_client_t* OpenNow(const std::string& name) {
    QuietJack quiet;
    jack_status_t status{};
    return jack_client_open(name.c_str(), JackNoStartServer, &status);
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
