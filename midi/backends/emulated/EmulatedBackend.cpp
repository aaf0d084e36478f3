#include "midi/backends/emulated/EmulatedBackend.h"

#include "midi/KorbaneMessages.h"
#include "midi/MidiWire.h"

#include <algorithm>
#include <utility>

namespace velcadi::midi::emulated {

namespace {

using Clock = KorbaneDevice::Clock;

// Shares no word with the korbane-emulator program's client, so that a part of
// either name picks one port only.
constexpr const char* EmulatorName = "Velcadi Built-in Device";
// From the start of the host's input, as a device notices a host that listens:
// a host that queues its buffers only after the start has this long to.
constexpr std::chrono::milliseconds DefaultAnnounceDelay{100};
// The device's output is pumped at most this often: at the wire rate a few
// bytes a time, as a real port delivers them, not one wake-up per byte.
constexpr std::chrono::milliseconds DevicePumpInterval{1};

} // namespace

Config DefaultConfig() {
    Config config;
    config.outputs = {{.name = EmulatorName, .korbane = true}};
    config.inputs = {{.name = EmulatorName, .korbane = true}};
    config.model = korbane::ModelBelmic;
    config.pacing = KorbaneDevice::Pacing::WireRate;
    config.announceDelay = DefaultAnnounceDelay;
    return config;
}

// An open output is a thin handle: the backend keeps its jobs, which point back to it. The
// destructor therefore drops them and waits for one being finished, so that no job outlives the
// port it names.
class EmulatedBackend::Output final : public OutputDevice {
public:
    Output(EmulatedBackend& backend, std::size_t index) : backend_(backend), index_(index) {}
    ~Output() override { backend_.DropJobsOf(*this); }

    std::size_t Index() const { return index_; }

    MMRESULT SendShort(std::span<const std::uint8_t> message) override {
        return backend_.Queue(*this, message, {}, SentRecord::Kind::Short);
    }
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override {
        return backend_.Queue(*this, bytes, std::move(done), SentRecord::Kind::Long);
    }
    void Reset() override { backend_.DropJobsOf(*this); }
    bool Gone() override { return backend_.OutputGone(index_); }

private:
    EmulatedBackend& backend_;
    std::size_t index_;
};

class EmulatedBackend::Input final : public InputDevice {
public:
    Input(EmulatedBackend& backend, std::size_t index, InputSink& sink)
        : backend_(backend), index_(index), sink_(&sink) {
        const std::lock_guard lock(backend_.mutex_);
        // The sink can be called from here on, before Started: only the device's own announcement
        // waits for that.
        backend_.listeners_.emplace_back(index, sink_);
    }
    bool Gone() override { return backend_.InputGone(index_); }
    void Started() override { backend_.InputStarted(index_); }
    ~Input() override {
        // Under the lock that every delivery holds: once removed, the sink is not called again.
        const std::lock_guard lock(backend_.mutex_);
        std::erase_if(backend_.listeners_,
                      [this](const auto& listener) { return listener.second == sink_; });
    }

private:
    EmulatedBackend& backend_;
    std::size_t index_;
    InputSink* sink_;
};

// An empty announceDelay becomes zero for the device, but InputStarted then never connects it, so
// the zero does not cause an announcement. The per-output vectors get their final size here, one
// entry for each port in the table.
EmulatedBackend::EmulatedBackend(Config config)
    : config_(std::move(config)),
      device_({.model = config_.model,
               .pacing = config_.pacing,
               .announceDelay = config_.announceDelay.value_or(std::chrono::milliseconds{})},
              [this](std::span<const std::uint8_t> bytes) { ForwardFromDevice(bytes); }),
      wireFree_(config_.outputs.size()), sent_(config_.outputs.size()),
      blocksTaken_(config_.outputs.size()), worker_([this] { Run(); }) {}

// Open devices lock this backend's mutex in their own destructors, so they must be closed before
// it goes. Jobs still queued are not completed here.
EmulatedBackend::~EmulatedBackend() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool EmulatedBackend::OutputGone(std::size_t output) const {
    const std::lock_guard lock(mutex_);
    const auto& refuseAfter = config_.outputs[output].refuseAfter;
    // blocksTaken_ counts the refused block as well. With refuseAfter 2, two accepted blocks leave
    // the count at 2 and the port present; the third is refused, makes it 3, and the port is gone.
    return gone_.outputs.contains(output) || (refuseAfter && blocksTaken_[output] > *refuseAfter);
}

bool EmulatedBackend::InputGone(std::size_t input) const {
    const std::lock_guard lock(mutex_);
    return gone_.inputs.contains(input);
}

// Only marks the port, for its open devices to report through Gone(). Jobs already queued are left
// to run.
void EmulatedBackend::Vanish(bool output, std::size_t index) {
    const std::lock_guard lock(mutex_);
    (output ? gone_.outputs : gone_.inputs).insert(index);
}

std::vector<std::string> EmulatedBackend::OutputNames() {
    std::vector<std::string> names;
    for (const PortSpec& port : config_.outputs)
        names.push_back(port.name);
    return names;
}

std::vector<std::string> EmulatedBackend::InputNames() {
    std::vector<std::string> names;
    for (const PortSpec& port : config_.inputs)
        names.push_back(port.name);
    return names;
}

MMRESULT EmulatedBackend::CapsResult(bool output, std::size_t index) {
    const auto& ports = output ? config_.outputs : config_.inputs;
    return index < ports.size() ? ports[index].capsResult : MMSYSERR_BADDEVICEID;
}

std::unique_ptr<OutputDevice> EmulatedBackend::OpenOutput(std::size_t index, MMRESULT& result) {
    if (index >= config_.outputs.size()) {
        result = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    result = config_.outputs[index].openResult;
    if (result != MMSYSERR_NOERROR) {
        const std::lock_guard lock(mutex_);
        openFailure_ = config_.outputs[index].openFailure;
        return nullptr;
    }
    return std::make_unique<Output>(*this, index);
}

std::string EmulatedBackend::TakeOpenFailure() {
    const std::lock_guard lock(mutex_);
    return std::exchange(openFailure_, {});
}

std::unique_ptr<InputDevice> EmulatedBackend::OpenInput(std::size_t index, InputSink& sink,
                                                        MMRESULT& result) {
    if (index >= config_.inputs.size()) {
        result = MMSYSERR_BADDEVICEID;
        return nullptr;
    }
    result = config_.inputs[index].openResult;
    if (result != MMSYSERR_NOERROR) {
        const std::lock_guard lock(mutex_);
        openFailure_ = config_.inputs[index].openFailure;
        return nullptr;
    }
    return std::make_unique<Input>(*this, index, sink);
}

void EmulatedBackend::InputStarted(std::size_t input) {
    // config_ is const, so it is read here without the lock.
    if (!config_.inputs[input].korbane || !config_.announceDelay)
        return;
    const std::lock_guard lock(mutex_);
    device_.Connect(Clock::now());
    Wake();
}

// Turns one send into a job and returns without waiting for it to go out. The order of the checks
// matters: a block turned away by Refuse or refuseAfter is not recorded, while one that will stall
// is.
MMRESULT EmulatedBackend::Queue(Output& port, std::span<const std::uint8_t> bytes, SendDone done,
                                SentRecord::Kind kind) {
    const std::size_t index = port.Index();
    const SendMode mode = config_.outputs[index].send;
    const bool isLong = kind == SentRecord::Kind::Long;
    if (isLong && mode == SendMode::Refuse)
        return MIDIERR_NOTREADY;

    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    if (isLong && config_.outputs[index].refuseAfter &&
        blocksTaken_[index]++ >= *config_.outputs[index].refuseAfter)
        return MIDIERR_NODEVICE;
    if (config_.recordSent)
        sent_[index].push_back({now, {bytes.begin(), bytes.end()}, kind});

    Job job{&port, index, {}, {}, std::move(done)};
    if (isLong)
        job.borrowed = bytes; // valid until done or Reset, by the backend contract
    else
        job.owned.assign(bytes.begin(), bytes.end());

    if (isLong && mode == SendMode::Stall) {
        stalled_.push_back(std::move(job));
        return MMSYSERR_NOERROR;
    }
    auto due = now;
    if (config_.pacing == KorbaneDevice::Pacing::WireRate) {
        // A send starts when the wire is free and is due when its last byte has gone. If the wire
        // is busy for another 5 ms and the bytes take 1 ms, the job is due in 6 ms; on a free wire
        // it would be due in 1 ms.
        due = std::max(now, wireFree_[index]) + WireTime(bytes.size());
        wireFree_[index] = due;
    }
    // The running number keeps jobs with equal due times apart and in the order they were queued,
    // which matters most when pacing is immediate.
    jobs_.emplace(JobKey{due, nextJob_++}, std::move(job));
    Wake();
    return MMSYSERR_NOERROR;
}

// Collects the port's jobs under the lock and fails them after releasing it, because SendDone may
// take locks of its own or call back into the backend.
void EmulatedBackend::DropJobsOf(Output& port) {
    std::vector<Job> dropped;
    {
        std::unique_lock lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->second.port == &port) {
                dropped.push_back(std::move(it->second));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = stalled_.begin(); it != stalled_.end();) {
            if (it->port == &port) {
                dropped.push_back(std::move(*it));
                it = stalled_.erase(it);
            } else {
                ++it;
            }
        }
        // The dropped bytes no longer occupy the wire: a time at the clock's epoch makes the next
        // send start from now.
        wireFree_[port.Index()] = Clock::time_point{};
        // A job of this port that the worker is finishing right now completes first.
        idle_.wait(lock, [&] { return busy_ != &port; });
    }
    for (Job& job : dropped)
        if (job.done)
            job.done(false);
    // With these jobs gone the backend may have become idle, which WaitIdle has to notice.
    idle_.notify_all();
}

// The lock is not recursive, so a sink must not call back into the backend from Receive.
void EmulatedBackend::ForwardFromDevice(std::span<const std::uint8_t> bytes) {
    // Called with mutex_ held, from inside the device.
    for (const auto& [index, sink] : listeners_)
        if (config_.inputs[index].korbane)
            sink->Receive(bytes);
}

// Delivers on the caller's thread, to inputs that are not wired to the device as well. If the same
// input is open twice, both sinks get the bytes.
bool EmulatedBackend::Inject(std::size_t input, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    bool delivered = false;
    for (const auto& [index, sink] : listeners_) {
        if (index == input) {
            sink->Receive(bytes);
            delivered = true;
        }
    }
    return delivered;
}

bool EmulatedBackend::InjectDamage(std::size_t input) {
    const std::lock_guard lock(mutex_);
    bool told = false;
    for (const auto& [index, sink] : listeners_) {
        if (index == input) {
            sink->Damaged();
            told = true;
        }
    }
    return told;
}

std::vector<SentRecord> EmulatedBackend::Sent(std::size_t output) const {
    const std::lock_guard lock(mutex_);
    // A copy, so the caller can read it while further sends are recorded. An unknown output gives
    // an empty list.
    return output < sent_.size() ? sent_[output] : std::vector<SentRecord>{};
}

void EmulatedBackend::ClearSent() {
    const std::lock_guard lock(mutex_);
    for (auto& records : sent_)
        records.clear();
}

void EmulatedBackend::DeviceAnnounces() {
    const std::lock_guard lock(mutex_);
    device_.Announce(Clock::now());
    // The request may have changed when the device is next due, so the worker must work out its
    // sleep again.
    Wake();
}

void EmulatedBackend::DeviceRequestsDump() {
    const std::lock_guard lock(mutex_);
    device_.RequestDump(Clock::now());
    Wake();
}

void EmulatedBackend::DeviceRequestsBankDump() {
    const std::lock_guard lock(mutex_);
    device_.RequestBankDump(Clock::now());
    Wake();
}

void EmulatedBackend::Wake() {
    // The flag keeps a request made while the worker is not waiting: the notification alone would
    // be lost then.
    changed_ = true;
    wake_.notify_all();
}

bool EmulatedBackend::IdleLocked() const {
    // While its SendDone runs, a job has already left jobs_; busy_ is what still shows it.
    // stalled_ is left out, or a stalled block would keep WaitIdle waiting until a reset.
    return jobs_.empty() && !device_.NextDue() && busy_ == nullptr;
}

void EmulatedBackend::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return IdleLocked(); });
}

void EmulatedBackend::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        if (!jobs_.empty() && jobs_.begin()->first.first <= now) {
            // Taken out of the map with its node, the job stays valid while the lock is released
            // below, and DropJobsOf cannot find it and finish it a second time.
            auto node = jobs_.extract(jobs_.begin());
            Job& job = node.mapped();
            // A block to a port that gives blocks up never reaches the device.
            const bool givenUp =
                config_.outputs[job.portIndex].send == SendMode::GiveUp && job.done != nullptr;
            if (config_.outputs[job.portIndex].korbane && !givenUp) {
                // The device gets the whole message at once, at its due time. Pumping straight
                // away lets out any answer that is already due.
                device_.Receive(job.Bytes(), now);
                device_.Pump(now);
            }
            // A short message has no SendDone, so the lock is never released for it and busy_ need
            // not be set.
            if (job.done) {
                // The services take their own lock in `done`: never call it under ours.
                busy_ = job.port;
                lock.unlock();
                job.done(!givenUp);
                lock.lock();
                busy_ = nullptr;
            }
            idle_.notify_all();
            // Looks for another due job before sleeping; the device is pumped again after the last
            // of them.
            continue;
        }
        device_.Pump(now);
        idle_.notify_all();

        std::optional<Clock::time_point> next = device_.NextDue();
        // Only the device's time is held back. If it is due in 0.2 ms it waits until 1 ms from
        // now, but a job due in 0.5 ms still wakes the worker at 0.5 ms.
        if (next)
            next = std::max(*next, now + DevicePumpInterval);
        if (!jobs_.empty())
            next = next ? std::min(*next, jobs_.begin()->first.first) : jobs_.begin()->first.first;
        // Woken early by any new job or request; the loop then looks again.
        changed_ = false;
        const auto changed = [this] { return changed_ || stopping_; };
        if (next)
            wake_.wait_until(lock, *next, changed);
        else
            wake_.wait(lock, changed);
    }
}

} // namespace velcadi::midi::emulated
