// MIDI input by device number: each open device is a backend port feeding one
// parser on one input thread; short messages and filled buffers go to the
// application's callback from that thread.

#include "midi/detail/HandleRegistry.h"
#include "midi/detail/HeaderFlags.h"
#include "midi/detail/InputParser.h"
#include "midi/detail/InputThread.h"
#include "midi/detail/SysExBufferQueue.h"
#include "midi/mmsystem.h"
#include "midi/services/DeviceList.h"
#include "midi/services/MmInternal.h"
#include "midi/services/OpenFailure.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velcadi::midi {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> droppedSysExBytes{0};

class InputPort final : public InputSink, private InputParser::Sink {
public:
    InputPort(UINT deviceId, MIDIINPROC callback, DWORD_PTR instance, InputThread::Pumping pumping)
        : deviceId_(deviceId), callback_(callback), instance_(instance),
          thread_(
              [this](std::span<const std::uint8_t> bytes) {
                  const Batch batch(*this);
                  parser_.Feed(bytes, *this);
              },
              pumping) {}

    ~InputPort() override { Shutdown(); }

    // The backend's port goes first, so nothing is pushed to a stopped thread.
    void Shutdown() {
        device.reset();
        thread_.Stop();
    }

    UINT DeviceId() const { return deviceId_; }
    InputThread& Thread() { return thread_; }

    void Start() {
        startTime_.store(Clock::now().time_since_epoch().count());
        thread_.SetAccepting(true);
    }

    // Called on the input thread. A SysEx in progress ends: what it has filled goes back.
    void EndSysEx() {
        const Batch batch(*this);
        parser_.Reset();
        MIDIHDR* header = nullptr;
        {
            const std::lock_guard lock(mutex);
            header = buffers.End();
        }
        if (header)
            Deliver(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    }

    // Called on the input thread. Every queued buffer goes back, oldest first.
    void ReturnAll() {
        const Batch batch(*this);
        parser_.Reset();
        // The spare vector's room is reused from one reset to the next; a
        // callback that resets again from here finds it taken and uses its own.
        std::vector<MIDIHDR*> taken;
        std::swap(taken, spareTaken_);
        {
            const std::lock_guard lock(mutex);
            buffers.TakeAll(taken);
        }
        for (MIDIHDR* header : taken)
            Deliver(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
        taken.clear();
        std::swap(taken, spareTaken_);
    }

    // Called on a backend thread.
    void Receive(std::span<const std::uint8_t> bytes) override { thread_.Push(bytes); }

    // Called on any backend thread, the input thread too.
    void Damaged() override { damage_.fetch_add(1, std::memory_order_relaxed); }
    DWORD Damage() const { return damage_.load(std::memory_order_relaxed); }

    HMIDIIN handle = nullptr;
    std::mutex mutex; // buffers, closed
    SysExBufferQueue buffers;
    bool closed = false;
    std::shared_ptr<Backend> backend;
    std::unique_ptr<InputDevice> device;

private:
    // What the input thread handles in one go (the bytes that came together,
    // a stop, a reset) is delivered with one time stamp, read at its first
    // message: a clock read for every message cost more than the rest of
    // delivering a short one. A callback that stops or resets the device
    // from inside starts a batch of its own; the outer one reads the clock
    // again after it.
    class Batch {
    public:
        explicit Batch(InputPort& port) : port_(port) { port_.stamp_.reset(); }
        ~Batch() { port_.stamp_.reset(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        InputPort& port_;
    };

    // The parser's events, on the input thread.
    void ShortMessage(DWORD message) override { Deliver(MIM_DATA, message); }

    void SysExBytes(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            SysExBufferQueue::WriteResult result;
            {
                const std::lock_guard lock(mutex);
                result = buffers.Write(bytes);
            }
            droppedSysExBytes += result.dropped;
            if (result.dropped > 0)
                Damaged();
            bytes = bytes.subspan(result.consumed);
            // Handed back before the rest is stored: the callback may queue it again for it.
            if (result.full)
                Deliver(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(result.full));
        }
    }

    void SysExEnd(bool cutOff) override {
        if (cutOff)
            Damaged();
        MIDIHDR* header = nullptr;
        {
            const std::lock_guard lock(mutex);
            header = buffers.End();
        }
        if (header)
            Deliver(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    }

    void Deliver(UINT message, DWORD_PTR param) {
        if (!callback_)
            return;
        if (!stamp_) {
            const auto start = Clock::time_point(Clock::duration(startTime_.load()));
            stamp_ = static_cast<DWORD_PTR>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                    .count());
        }
        callback_(handle, message, instance_, param, *stamp_);
    }

    const UINT deviceId_;
    const MIDIINPROC callback_;
    const DWORD_PTR instance_;
    std::atomic<Clock::rep> startTime_{0};
    std::atomic<DWORD> damage_{0};
    InputParser parser_;               // the input thread's
    std::vector<MIDIHDR*> spareTaken_; // the input thread's: see ReturnAll
    std::optional<DWORD_PTR> stamp_;   // the input thread's: see Batch
    InputThread thread_;               // last: its thread uses the rest
};

HandleRegistry<InputPort>& Inputs() {
    static HandleRegistry<InputPort> inputs;
    return inputs;
}

std::shared_ptr<InputPort> Find(HMIDIIN handle) {
    return Inputs().Find(handle);
}

} // namespace

namespace internal {

void DrainOpenInputs() {
    // Tests and fuzzers drain after nearly every step: the list's room is
    // kept from one call to the next on each thread. A callback that drains
    // from inside a drain finds it taken and uses its own.
    thread_local std::vector<std::shared_ptr<InputPort>> spare;
    std::vector<std::shared_ptr<InputPort>> ports;
    std::swap(ports, spare);
    Inputs().All(ports);
    for (const auto& port : ports)
        port->Thread().Drain();
    ports.clear(); // no port is kept open past the call
    std::swap(ports, spare);
}

std::uint64_t DroppedSysExBytes() {
    return droppedSysExBytes.load();
}

void ResetDroppedSysExBytes() {
    droppedSysExBytes.store(0);
}

std::optional<std::size_t> QueuedInputBuffers(UINT device) {
    for (const auto& port : Inputs().All()) {
        if (port->DeviceId() == device) {
            const std::lock_guard lock(port->mutex);
            return port->buffers.Size();
        }
    }
    return std::nullopt;
}

} // namespace internal

} // namespace velcadi::midi

using velcadi::midi::InputPort;

MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    velcadi::midi::RecordOpenFailure({}); // until a system gives its words
    if (!phmi)
        return MMSYSERR_INVALPARAM;
    *phmi = nullptr; // a failed open leaves a null handle
    MIDIINPROC callback = nullptr;
    if (fdwOpen == CALLBACK_FUNCTION) {
        callback = reinterpret_cast<MIDIINPROC>(dwCallback);
        if (!callback)
            return MMSYSERR_INVALPARAM;
    } else if (fdwOpen != CALLBACK_NULL) {
        return MMSYSERR_INVALFLAG;
    }
    const auto listed = velcadi::midi::DeviceList::Instance().Input(uDeviceID);
    if (!listed)
        return MMSYSERR_BADDEVICEID;
    using Pumping = velcadi::midi::InputThread::Pumping;
    auto port = std::make_shared<InputPort>(
        uDeviceID, callback, dwInstance,
        listed->backend->InputPumpedByHand() ? Pumping::ByHand : Pumping::OwnThread);
    MMRESULT result = MMSYSERR_NOERROR;
    port->device = listed->backend->OpenInput(listed->index, *port, result);
    if (!port->device) {
        velcadi::midi::RecordOpenFailure(listed->backend->TakeOpenFailure());
        return result != MMSYSERR_NOERROR ? result : MMSYSERR_ERROR;
    }
    port->backend = listed->backend;
    // No callback can come before the handle is set: input starts with midiInStart.
    InputPort* const raw = port.get();
    raw->handle = velcadi::midi::Inputs().Add<HMIDIIN>(std::move(port));
    *phmi = raw->handle;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN hmi) {
    const auto port = velcadi::midi::Find(hmi);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    if (port->Thread().OnThisThread())
        return MMSYSERR_ERROR; // the input thread cannot wait for itself to end
    {
        const std::lock_guard lock(port->mutex);
        if (port->closed)
            return MMSYSERR_INVALHANDLE;
        if (!port->buffers.Empty())
            return MIDIERR_STILLPLAYING;
        port->closed = true;
    }
    velcadi::midi::Inputs().Remove(hmi);
    port->Shutdown();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN hmi) {
    const auto port = velcadi::midi::Find(hmi);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    port->Start();
    // After the port takes input: what the backend's peer then says is kept.
    if (port->device)
        port->device->Started();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN hmi) {
    const auto port = velcadi::midi::Find(hmi);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    port->Thread().SetAccepting(false);
    port->Thread().Run([&] { port->EndSysEx(); });
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN hmi) {
    const auto port = velcadi::midi::Find(hmi);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    port->Thread().SetAccepting(false);
    port->Thread().Run([&] { port->ReturnAll(); });
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    if (!velcadi::midi::Find(hmi))
        return MMSYSERR_INVALHANDLE;
    return velcadi::midi::PrepareHeader(pmh, cbmh);
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    if (!velcadi::midi::Find(hmi))
        return MMSYSERR_INVALHANDLE;
    return velcadi::midi::UnprepareHeader(pmh, cbmh);
}

MMRESULT midiInGetDamageCount(HMIDIIN hmi, DWORD* count) {
    if (!count)
        return MMSYSERR_INVALPARAM;
    const auto port = velcadi::midi::Find(hmi);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    *count = port->Damage();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInGetGone(HMIDIIN hmi, bool* gone) {
    if (!gone)
        return MMSYSERR_INVALPARAM;
    const auto port = velcadi::midi::Find(hmi);
    if (!port || !port->device)
        return MMSYSERR_INVALHANDLE;
    *gone = port->device->Gone();
    return MMSYSERR_NOERROR;
}

// An application queues every buffer again as it comes back, so this is the
// most frequent call: it works under the registry's lock (the port's lock
// inside it, never the other way round) instead of holding a reference.
MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    MMRESULT result = MMSYSERR_NOERROR;
    const bool found = velcadi::midi::Inputs().With(hmi, [&](InputPort& port) {
        result = velcadi::midi::CheckQueueable(pmh, cbmh);
        if (result != MMSYSERR_NOERROR)
            return;
        const std::lock_guard lock(port.mutex);
        if (port.closed) {
            result = MMSYSERR_INVALHANDLE;
            return;
        }
        velcadi::midi::MarkQueued(*pmh);
        port.buffers.Add(*pmh);
    });
    return found ? result : MMSYSERR_INVALHANDLE;
}
