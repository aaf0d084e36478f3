#pragma once

#include "midi/backends/WirePacer.h"
#include "midi/backends/jack/JackHandles.h"
#include "midi/backends/jack/JackInputSlot.h"
#include "midi/backends/jack/JackOpen.h"
#include "midi/backends/jack/JackOutputSlot.h"
#include "midi/backends/jack/JackSupport.h"
#include "midi/backends/jack/SlotTable.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velcadi::midi::jack {

// The backend's thread looks for work at least this often, even unwoken.
constexpr auto ServicePeriod = 100ms;
// Cycles an input holds the bytes a cycle brought before it hands them on:
// two, as bytes published in the cycle being counted may already be readable
// when the count is read.
constexpr unsigned InputHoldCycles = 2;
// A thread waiting for the end of a cycle looks whether the server lives this often.
constexpr auto CycleWaitSlice = 100ms;

class Output;
class Input;

// The connection to one server: the JACK client, its process callback and
// the backend's ordinary thread. Shared by the backend and its open devices;
// once the server has gone it stays dead, and the backend makes a new one
// when a server runs again.
class Connection {
public:
    // Every port the server registers or unregisters, and the server's end,
    // adds one to the count (any thread).
    using ChangeCount = std::shared_ptr<std::atomic<std::uint64_t>>;

    // `changes` may be null: nothing is counted. The open of the client waits
    // at most `openBound` for the server (OpenWithin, which sets `leftBehind`
    // when it gives up). When its last owner lets it go, the connection waits
    // at most `closeBound` for its client to close (CloseWithin).
    static std::shared_ptr<Connection> Open(const std::string& name, bool paceEveryPort,
                                            ChangeCount changes,
                                            std::chrono::milliseconds closeBound,
                                            std::chrono::milliseconds openBound,
                                            OpenLeftBehind& leftBehind);

    explicit Connection(bool paceEveryPort) : paceEveryPort_(paceEveryPort) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Stops the thread and closes the client, unless that was done before.
    ~Connection();

    // The end, in this order, once no device is left: then nothing but
    // libjack's callbacks calls the connection. Each does nothing the second
    // time. Called on the thread that lets the connection go.
    void StopService();
    // Deactivates and closes the client: both wait for the server's answer,
    // with no bound. Called on the thread that closes the client.
    void CloseClient();

    jack_client_t* Client() const { return client_.get(); }
    bool Alive() const { return !dead_.load(); }
    bool PaceEveryPort() const { return paceEveryPort_; }
    const std::string& OwnName() const { return ownName_; }
    // How long a call that ends something (the client's close, a port's
    // unregistering) waits for the server before it goes on without it.
    std::chrono::milliseconds CloseBound() const { return closeBound_; }

    // The process callback starts or stops serving a slot. Removing waits
    // until no cycle still uses it.
    bool AddSlot(OutputSlot* slot) { return outputs_.Add(slot); }
    bool AddSlot(InputSlot* slot) { return inputs_.Add(slot); }
    void RemoveSlot(OutputSlot* slot);
    void RemoveSlot(InputSlot* slot);

    // The backend's thread serves a device between these calls.
    void Attach(Output* output);
    void Attach(Input* input);
    void Detach(Output* output);
    void Detach(Input* input);

    void Wake() { wake_.Post(); }

    // Waits until the process callback has run `count` more cycles, at most
    // `bound`; false when it has not (the server stopped or stalled).
    bool AwaitCycles(std::uint64_t count, std::chrono::milliseconds bound);

    // Any thread: xruns the server has reported, anywhere in its graph, since
    // the connection was made. Each may have lost or doubled any port's data.
    std::uint32_t XRuns() const { return xruns_.load(std::memory_order_acquire); }
    // Any thread: cycles the process callback has ended; an input's bytes
    // are published before their cycle is counted here.
    std::uint64_t CyclesEnded() const { return cycles_.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t frames, void* self);
    static void Shutdown(void* self);
    // Called on a thread of libjack's, never the real-time one.
    static int XRun(void* self);
    // Called on a thread of libjack's for every connection made or broken on
    // the server: an output whose connection to its peer broke has lost its port.
    static void PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
    // Called on a thread of libjack's for every port registered or unregistered.
    static void PortRegistration(jack_port_id_t port, int registered, void* self);
    void AwaitCycle();
    void ServiceLoop(); // runs on the backend's thread

    bool paceEveryPort_;
    ChangeCount changes_;
    std::string ownName_;
    std::chrono::milliseconds closeBound_{};
    jack_nframes_t rate_ = 0;

    SlotTable<OutputSlot> outputs_;
    SlotTable<InputSlot> inputs_;
    std::atomic<bool> inProcess_{false};
    // Threads in AwaitCycle; while there are any, each cycle's end posts cycleEnd_.
    std::atomic<int> cycleWaiters_{0};
    Semaphore cycleEnd_;
    std::atomic<std::uint64_t> cycles_{0};
    // Real-time thread only: cycle ends, after one that brought an input
    // bytes, at which the backend's thread is still woken to hand them on
    // (an input holds bytes for two cycles; see Input::Drain).
    unsigned wakesOwed_ = 0;
    std::atomic<bool> dead_{false};
    std::atomic<std::uint32_t> xruns_{0};
    std::uint64_t frames_ = 0; // process callback only
    // The process callback's: the frame time and length of the cycle it last
    // ran in. Each call should come one cycle after the one before.
    bool ranBefore_ = false;
    jack_nframes_t lastCycle_ = 0;
    jack_nframes_t lastFrames_ = 0;

    Semaphore wake_;
    std::atomic<bool> stopping_{false};
    std::mutex devicesMutex_; // held while the backend's thread serves devices
    std::vector<Output*> outputDevices_;
    std::vector<Input*> inputDevices_;
    std::thread service_;

    ClientHandle client_; // last: closed first, so no callback outlives the rest
};

} // namespace velcadi::midi::jack
