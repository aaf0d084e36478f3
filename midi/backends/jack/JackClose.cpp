#include "midi/backends/jack/JackClose.h"

#include "midi/backends/jack/JackConnection.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace velcadi::midi::jack {

namespace {

std::atomic<int> underway{0};

} // namespace

void CloseWithin::operator()(Connection* connection) const {
    std::unique_ptr<Connection> owned(connection);
    owned->StopService();
    // Read now: once given up on, the connection is the closing thread's.
    const std::string name = owned->OwnName();
    std::promise<void> over;
    std::future<void> closed = over.get_future();
    ++underway;
    std::thread closer;
    try {
        closer = std::thread([owned = std::move(owned), over = std::move(over)]() mutable {
            owned->CloseClient();
            owned.reset();
            --underway;
            over.set_value();
        });
    } catch (const std::system_error&) {
        // The thread's copy of the connection went with the failed start,
        // and closed its client on this thread, without a bound.
        --underway;
        return;
    }
    if (closed.wait_for(bound) == std::future_status::ready) {
        closer.join();
        return;
    }
    closer.detach();
    SayGivenUp("close", name, bound);
}

void UnregisterWithin(std::shared_ptr<Connection> connection, jack_port_t* port) {
    const std::chrono::milliseconds bound = connection->CloseBound();
    const std::string name = connection->OwnName();
    auto over = std::make_shared<std::promise<void>>();
    std::future<void> done = over->get_future();
    ++underway;
    std::thread unregisterer;
    try {
        unregisterer = std::thread([connection, port, over]() mutable {
            // Fails only when the server has just gone, which took the port with it.
            [[maybe_unused]] const int unregistered =
                jack_port_unregister(connection->Client(), port);
            connection.reset(); // the last owner closes the client here
            --underway;
            over->set_value();
        });
    } catch (const std::system_error&) {
        --underway;
        [[maybe_unused]] const int unregistered = jack_port_unregister(connection->Client(), port);
        return;
    }
    if (done.wait_for(bound) == std::future_status::ready) {
        unregisterer.join();
        return;
    }
    unregisterer.detach();
    SayGivenUp("unregistering of a port", name, bound);
}

void SayGivenUp(const char* call, const std::string& client, std::chrono::milliseconds bound) {
    std::fprintf(stderr,
                 "Velcadi: JACK: the server did not answer the %s of client \"%s\" within %lld "
                 "ms; going on without it\n",
                 call, client.c_str(), static_cast<long long>(bound.count()));
}

int ClosesUnderway() {
    return underway.load();
}

} // namespace velcadi::midi::jack
