#include "midi/backends/jack/JackConnection.h"

#include "midi/backends/jack/JackClose.h"
#include "midi/backends/jack/JackInput.h"
#include "midi/backends/jack/JackOutput.h"

namespace velcadi::midi::jack {

std::shared_ptr<Connection> Connection::Open(const std::string& name, bool paceEveryPort,
                                             ChangeCount changes,
                                             std::chrono::milliseconds closeBound,
                                             std::chrono::milliseconds openBound,
                                             OpenLeftBehind& leftBehind) {
    QuietJack quiet;
    ClientHandle client = OpenWithin(name, openBound, leftBehind);
    if (!client) {
        return nullptr;
    }
    std::shared_ptr<Connection> connection(std::make_unique<Connection>(paceEveryPort).release(),
                                           CloseWithin{closeBound});
    connection->changes_ = std::move(changes);
    connection->ownName_ = jack_get_client_name(client.get());
    connection->closeBound_ = closeBound;
    connection->rate_ = jack_get_sample_rate(client.get());
    if (connection->rate_ == 0 ||
        jack_set_process_callback(client.get(), &Connection::Process, connection.get()) != 0) {
        return nullptr;
    }
    jack_on_shutdown(client.get(), &Connection::Shutdown, connection.get());
    if (jack_set_xrun_callback(client.get(), &Connection::XRun, connection.get()) != 0 ||
        jack_set_port_connect_callback(client.get(), &Connection::PortConnect, connection.get()) !=
            0) {
        return nullptr; // without them, damage and lost ports would go unseen
    }
    if (connection->changes_ &&
        jack_set_port_registration_callback(client.get(), &Connection::PortRegistration,
                                            connection.get()) != 0) {
        return nullptr; // ports that come and go would be listed only on request
    }
    connection->client_ = std::move(client);
    connection->service_ = std::thread([raw = connection.get()] { raw->ServiceLoop(); });
    if (jack_activate(connection->Client()) != 0) {
        return nullptr;
    }
    return connection;
}

Connection::~Connection() {
    StopService();
    CloseClient();
}

void Connection::StopService() {
    stopping_.store(true);
    wake_.Post();
    if (service_.joinable()) {
        service_.join();
    }
}

void Connection::CloseClient() {
    if (!client_) {
        return;
    }
    if (!Alive()) {
        // Once its server has gone, libjack frees a client itself when the
        // process next opens one: closing it here could free it twice.
        [[maybe_unused]] jack_client_t* abandoned = client_.release();
        return;
    }
    // Deactivating fails only when the server has just gone; closing follows anyway.
    [[maybe_unused]] const int deactivated = jack_deactivate(client_.get());
    // Closing fails only when the server is already gone: nothing left to
    // free then. The handle stays in place until the close returns: callbacks
    // that run until then read it.
    [[maybe_unused]] const int closed = jack_client_close(client_.get());
    [[maybe_unused]] jack_client_t* gone = client_.release();
}

int Connection::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->inProcess_.store(true);
    const WirePacer::Time now{
        static_cast<WirePacer::Time::rep>(self->frames_ * 1000000u / self->rate_)};
    self->frames_ += frames;
    // Called twice for one cycle, or not at all for one, this client reads a
    // port buffer that its writer has not refreshed, or misses one it did.
    jack_client_t* client = self->client_.get();
    const jack_nframes_t cycle = jack_last_frame_time(client);
    const bool irregular = self->ranBefore_ && cycle - self->lastCycle_ != self->lastFrames_;
    self->ranBefore_ = true;
    self->lastCycle_ = cycle;
    self->lastFrames_ = frames;
    self->outputs_.ForEach([&](OutputSlot& slot) { slot.Process(frames, cycle, now); });
    bool moved = false;
    self->inputs_.ForEach([&](InputSlot& slot) { moved |= slot.Stage(frames, irregular); });
    // Still running when the next cycle began: the writers may have been
    // filling their buffers again while this cycle read them.
    const bool late = jack_last_frame_time(client) != cycle;
    self->inputs_.ForEach([&](InputSlot& slot) { slot.Publish(late); });
    self->cycles_.fetch_add(1);
    self->inProcess_.store(false);
    if (self->cycleWaiters_.load() > 0) {
        self->cycleEnd_.Post();
    }
    if (moved) {
        self->wakesOwed_ = InputHoldCycles + 1;
    }
    if (self->wakesOwed_ > 0) {
        --self->wakesOwed_;
        self->wake_.Post();
    }
    return 0;
}

// Called on a thread of libjack when the server goes away.
void Connection::Shutdown(void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->dead_.store(true);
    if (self->changes_) {
        self->changes_->fetch_add(1);
    }
    self->wake_.Post();
}

void Connection::PortRegistration(jack_port_id_t, int, void* arg) {
    static_cast<Connection*>(arg)->changes_->fetch_add(1);
}

int Connection::XRun(void* arg) {
    auto* self = static_cast<Connection*>(arg);
    self->xruns_.fetch_add(1, std::memory_order_release);
    self->wake_.Post();
    return 0;
}

void Connection::PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    if (connect != 0) {
        return;
    }
    auto* self = static_cast<Connection*>(arg);
    jack_port_t* first = jack_port_by_id(self->Client(), a);
    jack_port_t* second = jack_port_by_id(self->Client(), b);
    // Another client's connection to our port (a monitor a patchbay added)
    // may come and go: only the one to the port we were opened for counts.
    const auto broken = [&](jack_port_t* own, jack_port_t* peer) {
        return (own == first && peer == second) || (own == second && peer == first);
    };
    {
        // A closing output has left the list before it unregisters its port.
        std::lock_guard lock(self->devicesMutex_);
        for (Output* output : self->outputDevices_) {
            if (broken(output->Port(), output->Peer())) {
                output->MarkLost();
            }
        }
        for (Input* input : self->inputDevices_) {
            if (broken(input->Port(), input->Peer())) {
                input->MarkLost();
            }
        }
    }
    self->wake_.Post();
}

void Connection::AwaitCycle() {
    // Counted before the looks below, so that a cycle ending after them posts.
    ++cycleWaiters_;
    // A cycle that started before the slot left the table may still use it.
    const std::uint64_t seen = cycles_.load();
    if (inProcess_.load()) {
        const auto bound = std::chrono::steady_clock::now() + DetachBound;
        while (Alive() && cycles_.load() == seen && std::chrono::steady_clock::now() < bound) {
            // Sliced: a server that dies mid-cycle posts nothing.
            cycleEnd_.WaitFor(CycleWaitSlice);
        }
    }
    --cycleWaiters_;
}

bool Connection::AwaitCycles(std::uint64_t count, std::chrono::milliseconds bound) {
    ++cycleWaiters_;
    const std::uint64_t until = cycles_.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (Alive() && cycles_.load() < until && std::chrono::steady_clock::now() < deadline) {
        cycleEnd_.WaitFor(CycleWaitSlice);
    }
    --cycleWaiters_;
    return cycles_.load() >= until;
}

void Connection::RemoveSlot(OutputSlot* slot) {
    outputs_.Remove(slot);
    AwaitCycle();
}

void Connection::RemoveSlot(InputSlot* slot) {
    inputs_.Remove(slot);
    AwaitCycle();
}

void Connection::Attach(Output* output) {
    std::lock_guard lock(devicesMutex_);
    outputDevices_.push_back(output);
}

void Connection::Attach(Input* input) {
    std::lock_guard lock(devicesMutex_);
    inputDevices_.push_back(input);
}

void Connection::Detach(Output* output) {
    std::lock_guard lock(devicesMutex_);
    std::erase(outputDevices_, output);
}

void Connection::Detach(Input* input) {
    std::lock_guard lock(devicesMutex_);
    std::erase(inputDevices_, input);
}

void Connection::ServiceLoop() {
    while (!stopping_.load()) {
        wake_.WaitFor(ServicePeriod);
        std::lock_guard lock(devicesMutex_);
        const bool dead = !Alive();
        for (Output* output : outputDevices_) {
            if (dead || output->Lost()) {
                output->Fail();
            }
        }
        for (Input* input : inputDevices_) {
            input->Drain();
        }
    }
}

} // namespace velcadi::midi::jack
