/*
 * Fits winmm's ports to the Backend interface that the services use. Opening a device by number
 * gives a port, which a thin wrapper owns and forwards to, with result codes passed on unchanged.
 * Input flows the other way, from the port's own thread through two callbacks into the caller's
 * sink.
 */
#include "midi/backends/winmm/WinmmBackend.h"

#include "midi/backends/winmm/WinmmSystem.h"

#include <utility>

namespace velcadi::midi::winmm {

namespace {

class WinmmOutput final : public OutputDevice {
public:
    explicit WinmmOutput(std::unique_ptr<Output> port) : port_(std::move(port)) {}

    MMRESULT SendShort(std::span<const std::uint8_t> message) override {
        return port_->SendShort(message);
    }
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override {
        return port_->SendLong(bytes, std::move(done));
    }
    void Reset() override { port_->Reset(); }
    bool Gone() override { return port_->Gone(); }

private:
    std::unique_ptr<Output> port_;
};

// Bytes reach the sink without passing through this object; it only keeps the port open, and
// destroying it ends the input.
class WinmmInput final : public InputDevice {
public:
    explicit WinmmInput(std::unique_ptr<Input> port) : port_(std::move(port)) {}
    bool Gone() override { return port_->Gone(); }

private:
    std::unique_ptr<Input> port_;
};

class WinmmBackend final : public Backend {
public:
    std::string Name() const override { return "winmm"; }

    // winmm is always there; with no devices it simply lists none.
    bool Available() override { return true; }

    // The namespace must be spelled out: the bare name would find this member and recurse.
    std::vector<std::string> OutputNames() override { return winmm::OutputNames(); }
    std::vector<std::string> InputNames() override { return winmm::InputNames(); }

    std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) override {
        auto port = winmm::OpenOutput(static_cast<unsigned>(index), result);
        if (!port)
            return nullptr;
        return std::make_unique<WinmmOutput>(std::move(port));
    }

    std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                           MMRESULT& result) override {
        // The sink is held by reference, so it must outlive the device. It may be called before
        // OpenInput returns, because opening also starts the port.
        InputEvents events{
            .bytes = [&sink](std::span<const std::uint8_t> bytes) { sink.Receive(bytes); },
            .damaged = [&sink] { sink.Damaged(); },
        };
        auto port = winmm::OpenInput(static_cast<unsigned>(index), std::move(events), result);
        if (!port)
            return nullptr;
        return std::make_unique<WinmmInput>(std::move(port));
    }
};

} // namespace

// Opens no device: the backend holds no state, and each listing asks winmm afresh.
std::unique_ptr<Backend> MakeWinmmBackend() {
    return std::make_unique<WinmmBackend>();
}

} // namespace velcadi::midi::winmm
