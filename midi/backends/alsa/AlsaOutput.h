#pragma once

#include "midi/backends/Backend.h"
#include "midi/backends/WirePacer.h"
#include "midi/backends/alsa/AlsaClient.h"

#include <alsa/asoundlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace velcadi::midi::alsa {

// One open output: a local port subscribed to the destination, and a sender
// thread that puts blocks out in paced chunks so SendLong returns at once.
// SendShort, SendLong and Reset may be called on any thread; SendDone comes on
// the sender thread, or on the thread of Reset or of the destructor.
class Output final : public OutputDevice {
public:
    Output(std::shared_ptr<Client> client, int localPort, int destClient, int destPort,
           std::uint64_t exits)
        : client_(std::move(client)), localPort_(localPort), destClient_(destClient),
          destPort_(destPort), exits_(exits), sender_([this] { SendLoop(); }) {}
    ~Output() override;

    MMRESULT SendShort(std::span<const std::uint8_t> message) override;
    MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) override;
    void Reset() override;
    // The client's reader died (the sequencer is gone for this client), or
    // the destination port or its client left.
    bool Gone() override {
        return !client_->Alive() || client_->Exits(destClient_, destPort_) != exits_;
    }

private:
    struct Item {
        std::vector<std::uint8_t> shortMessage; // a queued short message; empty for a block
        std::span<const std::uint8_t> block;
        SendDone done;
    };

    void SendLoop(); // runs on the sender thread
    bool Put(std::unique_lock<std::mutex>& lock, const Item& item);
    // Sends one event at once, retrying a full destination for a while.
    // Called with mutex_ held; false when it failed or was cancelled.
    bool SendEvent(std::unique_lock<std::mutex>& lock, snd_seq_event_t event);
    int SendNow(snd_seq_event_t& event);
    bool Cancelled() const { return cancel_ || closing_; }

    std::shared_ptr<Client> client_;
    int localPort_;
    int destClient_;
    int destPort_;
    std::uint64_t exits_; // the destination's exits (Client::Exits) before it was connected

    std::mutex mutex_;
    std::condition_variable wake_; // new work, cancel or close
    std::condition_variable idle_; // the block in progress has been finished
    std::deque<Item> queue_;
    bool busy_ = false;
    bool cancel_ = false;
    bool closing_ = false;
    WirePacer pacer_;
    std::thread sender_; // last: starts once everything above is ready
};

} // namespace velcadi::midi::alsa
