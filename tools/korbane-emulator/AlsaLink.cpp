#include "tools/korbane-emulator/AlsaLink.h"

#include "midi/backends/WirePacer.h"
#include "midi/backends/alsa/AlsaEvents.h"
#include "midi/detail/MonotonicClock.h"
#include "platform/CHandle.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace velcadi::emulator {
namespace {

using namespace std::chrono_literals;

// Cells of the client's kernel pools (28 bytes each; the kernel allows 2000),
// so that a large dump arriving in many events is not cut short.
constexpr int PoolCells = 2000;
constexpr std::size_t InputBufferBytes = 64 * 1024;
constexpr unsigned InputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned OutputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned PortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
constexpr const char* InputPortName = "in";
constexpr const char* OutputPortName = "out";
// A subscriber whose input pool is full drains: try again this often, this long.
constexpr auto RetryPause = 1ms;
constexpr auto GiveUpAfter = 2s;

void Silent(const char*, int, const char*, int, const char*, ...) {}

using SeqHandle = CHandle<snd_seq_t, snd_seq_close>;

class AlsaLink final : public Link {
public:
    AlsaLink() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    AlsaLink(const AlsaLink&) = delete;
    AlsaLink& operator=(const AlsaLink&) = delete;
    ~AlsaLink() override { seq_.reset(); }

    bool Start(const std::string& clientName, std::string& error);

    std::string Describe() const override;
    void Send(std::span<const std::uint8_t> bytes) override;
    void Wait(std::optional<Clock::time_point> until, Events& events) override;
    bool Alive() const override { return alive_; }
    void Interrupt() noexcept override {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, which wakes the loop all the same.
        [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    }

private:
    void ReadEvents(Events& events);

    SeqHandle seq_;
    std::optional<midi::alsa::EventDecoder> decoder_; // made by Start
    UniqueFd wake_;
    int client_ = -1;
    int inPort_ = -1;
    int outPort_ = -1;
    std::string name_;
    bool alive_ = true;
};

bool AlsaLink::Start(const std::string& clientName, std::string& error) {
    if (!wake_.Valid()) {
        error = "no event descriptor";
        return false;
    }
    decoder_ = midi::alsa::EventDecoder::Make();
    if (!decoder_) {
        error = "no memory for the MIDI event decoder";
        return false;
    }
    snd_lib_error_set_handler(&Silent); // a machine without a sequencer is not an error here
    snd_seq_t* raw = nullptr;
    if (snd_seq_open(&raw, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        error = "no ALSA sequencer (/dev/snd/seq)";
        return false;
    }
    seq_.reset(raw);
    client_ = snd_seq_client_id(seq_.get());
    if (client_ < 0 || snd_seq_set_client_name(seq_.get(), clientName.c_str()) < 0) {
        error = "the ALSA sequencer refused the client";
        return false;
    }
    // Smaller pools still work, with pieces lost only to a sender that floods.
    [[maybe_unused]] const int output = snd_seq_set_client_pool_output(seq_.get(), PoolCells);
    [[maybe_unused]] const int input = snd_seq_set_client_pool_input(seq_.get(), PoolCells);
    if (snd_seq_set_input_buffer_size(seq_.get(), InputBufferBytes) < 0) {
        error = "the ALSA sequencer refused the input buffer";
        return false;
    }
    inPort_ = snd_seq_create_simple_port(seq_.get(), InputPortName, InputCaps, PortType);
    outPort_ = snd_seq_create_simple_port(seq_.get(), OutputPortName, OutputCaps, PortType);
    if (inPort_ < 0 || outPort_ < 0) {
        error = "the ALSA sequencer refused the ports";
        return false;
    }
    // The sequencer tells of a new connection to our output only to those who
    // listen to its announcements: without them the device never announces itself.
    if (snd_seq_connect_from(seq_.get(), inPort_, SND_SEQ_CLIENT_SYSTEM,
                             SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        error = "the ALSA sequencer refused its announcements";
        return false;
    }
    name_ = clientName;
    return true;
}

std::string AlsaLink::Describe() const {
    return "ALSA sequencer client " + std::to_string(client_) + " \"" + name_ + "\": ports " +
           std::to_string(client_) + ':' + std::to_string(inPort_) + " \"" + InputPortName +
           "\" and " + std::to_string(client_) + ':' + std::to_string(outPort_) + " \"" +
           OutputPortName + '"';
}

void AlsaLink::Send(std::span<const std::uint8_t> bytes) {
    for (const midi::alsa::Chunk& chunk :
         midi::alsa::PlanChunks(bytes.size(), midi::SafeChunkBytes)) {
        snd_seq_event_t event =
            midi::alsa::MakeSysexEvent(bytes.subspan(chunk.offset, chunk.length));
        snd_seq_ev_set_source(&event, outPort_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        const auto giveUp = Clock::now() + GiveUpAfter;
        int result = 0;
        while ((result = snd_seq_event_output_direct(seq_.get(), &event)) == -EAGAIN &&
               Clock::now() < giveUp) {
            std::this_thread::sleep_for(RetryPause);
        }
        if (result < 0 && result != -EAGAIN && result != -ENOMEM) {
            alive_ = false; // the sequencer itself failed
            return;
        }
    }
}

void AlsaLink::ReadEvents(Events& events) {
    for (;;) {
        snd_seq_event_t* event = nullptr;
        const int result = snd_seq_event_input(seq_.get(), &event);
        if (result == -ENOSPC) {
            continue; // the kernel's input pool overflowed: what is left still counts
        }
        if (result < 0 || event == nullptr) {
            return; // -EAGAIN: nothing more for now
        }
        if (event->type == SND_SEQ_EVENT_PORT_SUBSCRIBED &&
            event->data.connect.sender.client == client_ &&
            event->data.connect.sender.port == outPort_) {
            ++events.connections;
            continue;
        }
        if (event->dest.port == inPort_) {
            decoder_->Append(*event, events.input);
        }
    }
}

void AlsaLink::Wait(std::optional<Clock::time_point> until, Events& events) {
    const int count = snd_seq_poll_descriptors_count(seq_.get(), POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(std::max(count, 0)) + 1);
    fds[0] = {wake_.Get(), POLLIN, 0};
    const int filled =
        snd_seq_poll_descriptors(seq_.get(), fds.data() + 1, static_cast<unsigned>(count), POLLIN);
    fds.resize(static_cast<std::size_t>(std::max(filled, 0)) + 1);

    timespec timeout{};
    if (until) {
        const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout = midi::ToTimespec(ns); // a length of time, in the same form
    }
    // EINTR (a signal) ends the wait like a timeout.
    [[maybe_unused]] const int ready =
        ::ppoll(fds.data(), fds.size(), until ? &timeout : nullptr, nullptr);

    std::uint64_t woken = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_.Get(), &woken, sizeof woken);
    ReadEvents(events);
}

} // namespace

std::unique_ptr<Link> OpenAlsaLink(const std::string& clientName, std::string& error) {
    auto link = std::make_unique<AlsaLink>();
    if (!link->Start(clientName, error)) {
        return nullptr;
    }
    return link;
}

} // namespace velcadi::emulator
