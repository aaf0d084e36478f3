#pragma once

#include "midi/backends/Backend.h"
#include "midi/backends/alsa/AlsaClient.h"

#include <cstdint>
#include <memory>

namespace velcadi::midi::alsa {

// One open input: a local port subscribed to the source; the client's reader
// thread hands what arrives to the sink.
class Input final : public InputDevice {
public:
    Input(std::shared_ptr<Client> client, int localPort, int sourceClient, int sourcePort,
          std::uint64_t exits)
        : client_(std::move(client)), localPort_(localPort), sourceClient_(sourceClient),
          sourcePort_(sourcePort), exits_(exits) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() override {
        client_->RemoveSink(localPort_);
        client_->DeletePort(localPort_);
    }
    // As an output's: the reader died, or the source port or its client left.
    bool Gone() override {
        return !client_->Alive() || client_->Exits(sourceClient_, sourcePort_) != exits_;
    }

private:
    std::shared_ptr<Client> client_;
    int localPort_;
    int sourceClient_;
    int sourcePort_;
    std::uint64_t exits_; // the source's exits (Client::Exits) before it was connected
};

} // namespace velcadi::midi::alsa
