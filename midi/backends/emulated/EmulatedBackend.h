#pragma once

// A backend with no hardware behind it: ports described by a table, some of
// them wired to one emulated Korbane device. It is the embedded default (one
// output and one input named "Velcadi Built-in Device") and, with a table of
// their own, the tests' devices.
//
// One worker thread puts out what the host sends, at once or at the wire
// rate, and pumps the device's answers to the open inputs wired to it.

#include "midi/KorbaneMessages.h"
#include "midi/backends/Backend.h"
#include "midi/backends/emulated/KorbaneDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace velcadi::midi::emulated {

enum class SendMode {
    Complete, // blocks go out and are reported sent
    Stall,    // blocks are taken but never finish until the port is reset
    Refuse,   // SendLong answers MIDIERR_NOTREADY
    GiveUp,   // blocks are taken, then given up: SendDone(false), as a port that vanished
};

struct PortSpec {
    std::string name{};
    MMRESULT openResult = MMSYSERR_NOERROR; // non-zero: opening the port fails with it
    std::string openFailure{};              // and the system says this of it
    MMRESULT capsResult = MMSYSERR_NOERROR; // non-zero: the services' capability query fails
    bool korbane = false;                   // wired to the emulated device
    SendMode send = SendMode::Complete;     // outputs only
    // Outputs only: blocks after the first `refuseAfter` handed to the port
    // (over all its opens) are refused with MIDIERR_NODEVICE, as by a device
    // unplugged in the middle of a send.
    std::optional<std::size_t> refuseAfter{};
};

struct Config {
    std::vector<PortSpec> outputs{};
    std::vector<PortSpec> inputs{};
    std::uint8_t model = korbane::ModelBelmic;                       // of the emulated device
    KorbaneDevice::Pacing pacing = KorbaneDevice::Pacing::Immediate; // both directions
    std::optional<std::chrono::milliseconds> announceDelay{};        // empty: never announces
    bool recordSent = false; // keep every block sent, for SentTo
    // Inputs handled on the thread that waits for them, no thread per open
    // input: a fuzzer that opens thousands of inputs from one thread.
    bool inputPumpedByHand = false;
};

// One output and one input wired to a Belmic at the wire rate, announcing
// itself shortly after the host starts its input.
Config DefaultConfig();

struct SentRecord {
    enum class Kind { Short, Long };
    std::chrono::steady_clock::time_point when; // when the port was handed the bytes
    std::vector<std::uint8_t> bytes;
    Kind kind;
};

class EmulatedBackend final : public Backend {
public:
    explicit EmulatedBackend(Config config = DefaultConfig());
    ~EmulatedBackend() override;

    std::string Name() const override { return "emulated"; }
    bool Available() override { return true; }
    std::vector<std::string> OutputNames() override;
    std::vector<std::string> InputNames() override;
    std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) override;
    std::string TakeOpenFailure() override;
    std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                           MMRESULT& result) override;
    // The table's capsResult of the port.
    MMRESULT CapsResult(bool output, std::size_t index) override;
    bool InputPumpedByHand() const override { return config_.inputPumpedByHand; }

    // Hands bytes to every open input at `input`, as if they came off its wire.
    // False when the input is not open.
    bool Inject(std::size_t input, std::span<const std::uint8_t> bytes);
    // Tells every open input at `input` that bytes on their way may have been
    // lost or doubled. False when the input is not open.
    bool InjectDamage(std::size_t input);

    // The port `index` of the outputs (output true) or inputs vanishes, as a
    // device unplugged: its open devices say they are gone. An output is
    // gone too once it has refused a block for refuseAfter.
    void Vanish(bool output, std::size_t index);
    bool OutputGone(std::size_t output) const;
    bool InputGone(std::size_t input) const;

    // What was sent to output `output` (with recordSent), oldest first.
    std::vector<SentRecord> Sent(std::size_t output) const;
    void ClearSent();

    // The device announces itself now, as it does after announceDelay once
    // the host starts the input it sends to.
    void DeviceAnnounces();
    // The device asks the host for a dump (0x01) or a bank dump (0x08).
    void DeviceRequestsDump();
    void DeviceRequestsBankDump();

    // Waits until every block that can finish has finished and the device has
    // put out everything it has scheduled (a later announcement included).
    // Stalled blocks do not count.
    void WaitIdle();

private:
    class Output;
    class Input;
    struct Job {
        Output* port;
        std::size_t portIndex;
        std::vector<std::uint8_t> owned;        // a short message, copied
        std::span<const std::uint8_t> borrowed; // a block, the caller's until done
        SendDone done;                          // empty for a short message
        std::span<const std::uint8_t> Bytes() const {
            return owned.empty() ? borrowed : std::span<const std::uint8_t>(owned);
        }
    };
    using JobKey = std::pair<KorbaneDevice::TimePoint, std::uint64_t>; // due, order of sending

    MMRESULT Queue(Output& port, std::span<const std::uint8_t> bytes, SendDone done,
                   SentRecord::Kind kind);
    void DropJobsOf(Output& port); // Reset and close
    // The host has started the input at `input`: a device wired to it
    // announces itself after announceDelay, if the table gives one.
    void InputStarted(std::size_t input);
    void ForwardFromDevice(std::span<const std::uint8_t> bytes);
    void Run();
    void Wake(); // with mutex_ held
    bool IdleLocked() const;

    const Config config_;

    mutable std::mutex mutex_;
    std::string openFailure_; // under mutex_: the failed port's openFailure, until taken
    std::condition_variable wake_;
    std::condition_variable idle_;
    KorbaneDevice device_;
    std::map<JobKey, Job> jobs_;
    std::vector<Job> stalled_;
    std::uint64_t nextJob_ = 0;
    bool changed_ = false; // something for the worker to look at
    // Set by the destructor. A plain flag and condition variable: a stop-token
    // wait is not reliable with every standard library's threads.
    bool stopping_ = false;
    std::vector<KorbaneDevice::TimePoint> wireFree_; // per output: when its wire is free again
    Output* busy_ = nullptr;                         // the port whose job is being finished
    std::vector<std::pair<std::size_t, InputSink*>> listeners_;
    std::vector<std::vector<SentRecord>> sent_;
    std::vector<std::size_t> blocksTaken_; // per output, for refuseAfter
    struct {
        std::set<std::size_t> outputs, inputs;
    } gone_; // ports that vanished (Vanish)

    std::thread worker_; // last: the destructor stops and joins it before the state it uses goes
};

} // namespace velcadi::midi::emulated
