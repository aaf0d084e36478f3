#include "tests/support/JackStaller.h"

#include "tests/support/JackServer.h"

#include <chrono>
#include <thread>

namespace velcadi::test {
namespace {

constexpr long MicrosecondsPerSecond = 1'000'000;
// A stalled cycle lasts this many periods.
constexpr long StalledPeriods = 2;

void Silent(const char*) {}

} // namespace

JackStaller::JackStaller() {
    jack_set_error_function(&Silent);
    jack_status_t status{};
    midi::jack::ClientHandle client(jack_client_open(
        JackServer::ClientName("VelcadiStaller").c_str(), JackNoStartServer, &status));
    if (!client) {
        return;
    }
    const jack_nframes_t rate = jack_get_sample_rate(client.get());
    if (rate == 0 || jack_set_process_callback(client.get(), &JackStaller::Process, this) != 0 ||
        jack_set_xrun_callback(client.get(), &JackStaller::XRun, this) != 0) {
        return;
    }
    cycleMicroseconds_ =
        static_cast<long>(jack_get_buffer_size(client.get())) * MicrosecondsPerSecond / rate;
    if (jack_activate(client.get()) != 0) {
        return;
    }
    client_ = std::move(client);
}

JackStaller::~JackStaller() {
    if (client_) {
        // Fails only when the server has just gone; closing follows anyway.
        [[maybe_unused]] const int deactivated = jack_deactivate(client_.get());
    }
}

int JackStaller::Process(jack_nframes_t, void* arg) {
    auto* self = static_cast<JackStaller*>(arg);
    if (self->stalling_.load()) {
        // Deliberately slow: this client's whole purpose is to miss its cycles.
        std::this_thread::sleep_for(
            std::chrono::microseconds(StalledPeriods * self->cycleMicroseconds_));
    }
    return 0;
}

int JackStaller::XRun(void* arg) {
    static_cast<JackStaller*>(arg)->xruns_.fetch_add(1);
    return 0;
}

} // namespace velcadi::test
