#pragma once

// A sequencer client of a test's own, beside the backend under test: one port
// that both reads and writes, as a synthesizer or a hardware port offers.

#include "midi/backends/alsa/AlsaEvents.h"
#include "platform/CHandle.h"
#include "tests/support/MidiProbes.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velcadi::test {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* PeerClientName = "VelcadiAlsaPeer";
constexpr const char* PeerPortName = "VelcadiAlsaPeer:port";
// Cells of the peer's pools (28 bytes each): room for the largest dump.
constexpr int PeerPoolCells = 2000;
constexpr int PollMs = 50;
const Bytes Note = {0x90, 0x3C, 0x64};

// Called on the test's thread.
class AlsaPeer {
public:
    AlsaPeer() {
        snd_seq_t* raw = nullptr;
        if (snd_seq_open(&raw, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            return;
        }
        seq_.reset(raw);
        if (snd_seq_set_client_name(raw, PeerClientName) < 0 ||
            snd_seq_set_client_pool_input(raw, PeerPoolCells) < 0 ||
            snd_seq_set_client_pool_output(raw, PeerPoolCells) < 0) {
            seq_.reset();
            return;
        }
        port_ = snd_seq_create_simple_port(raw, "port",
                                           SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        if (port_ < 0) {
            seq_.reset();
        }
    }

    bool Ready() const { return seq_ != nullptr && decoder_.has_value(); }

    void DeletePort() { ASSERT_EQ(snd_seq_delete_simple_port(seq_.get(), port_), 0); }

    // Reads events until `count` bytes have come (bounded); each event's bytes.
    std::vector<Bytes> ReadEvents(std::size_t count) {
        std::vector<Bytes> events;
        std::size_t total = 0;
        const auto giveUp = std::chrono::steady_clock::now() + HangGuard;
        pollfd fd{};
        snd_seq_poll_descriptors(seq_.get(), &fd, 1, POLLIN);
        while (total < count && std::chrono::steady_clock::now() < giveUp) {
            ::poll(&fd, 1, PollMs);
            snd_seq_event_t* event = nullptr;
            while (snd_seq_event_input(seq_.get(), &event) >= 0 && event != nullptr) {
                Bytes bytes;
                decoder_->Append(*event, bytes);
                if (!bytes.empty()) {
                    total += bytes.size();
                    events.push_back(std::move(bytes));
                }
            }
        }
        return events;
    }

    // Sends to whoever subscribed to the port, as a hardware port's client does.
    void Send(snd_seq_event_t event) {
        int result = -EAGAIN;
        const auto giveUp = std::chrono::steady_clock::now() + HangGuard;
        while (result == -EAGAIN && std::chrono::steady_clock::now() < giveUp) {
            result = TrySend(event);
        }
        ASSERT_GE(result, 0) << snd_strerror(result);
    }

    void SendNote() { ASSERT_NO_FATAL_FAILURE(Send(*midi::alsa::MakeShortEvent(Note))); }

    // One try: alsa-lib's result (a negative error when a subscriber could not take it).
    int TrySend(snd_seq_event_t event) {
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        return snd_seq_event_output_direct(seq_.get(), &event);
    }

private:
    CHandle<snd_seq_t, snd_seq_close> seq_;
    std::optional<midi::alsa::EventDecoder> decoder_ = midi::alsa::EventDecoder::Make();
    int port_ = -1;
};

} // namespace velcadi::test
