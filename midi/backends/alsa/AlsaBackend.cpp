#include "midi/backends/alsa/AlsaBackend.h"

#include "midi/backends/PortNames.h"
#include "midi/backends/alsa/AlsaClient.h"
#include "midi/backends/alsa/AlsaInput.h"
#include "midi/backends/alsa/AlsaOutput.h"
#include "midi/backends/alsa/AlsaSupport.h"

#include <alsa/asoundlib.h>

#include <iostream>
#include <mutex>
#include <utility>

namespace velcadi::midi {
namespace alsa {
namespace {

// Its functions may be called on any thread; mutex_ serialises them.
class AlsaBackend final : public Backend {
public:
    explicit AlsaBackend(AlsaBackendOptions options) : options_(std::move(options)) {}

    std::string Name() const override { return "alsa"; }

    bool Available() override {
        std::lock_guard lock(mutex_);
        return Connect();
    }

    std::vector<std::string> OutputNames() override { return List(WritableCaps, outputs_); }
    std::vector<std::string> InputNames() override { return List(ReadableCaps, inputs_); }
    std::string FullName(bool output, std::size_t index) override {
        std::lock_guard lock(mutex_);
        const std::vector<PortEntry>& entries = output ? outputs_ : inputs_;
        return index < entries.size() ? WholePortName(entries[index].label) : std::string();
    }

    std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) override;
    std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                           MMRESULT& result) override;

    // The announcements heard by every client this backend has made, and
    // each client's death.
    std::uint64_t Changes() override {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return retiredChanges_;
        }
        return retiredChanges_ + client_->Changes() + (client_->Alive() ? 0 : 1);
    }

    std::string TakeOpenFailure() override {
        std::lock_guard lock(mutex_);
        return std::exchange(openFailure_, {});
    }

private:
    // With mutex_ held. A client whose reader failed is let go (its open
    // devices keep it until they close) and a new one is made.
    bool Connect() {
        if (client_ && !client_->Alive()) {
            retiredChanges_ += client_->Changes() + 1;
            client_.reset();
        }
        if (!client_) {
            client_ = Client::Open(options_.clientName, options_.readResult);
            // Without announcements the lists are still made again when the
            // user opens them, and a peer that left is still seen once a
            // block to it is refused: the client is of use all the same.
            if (client_ && !client_->Listen()) {
                std::cerr << "Velcadi: the ALSA sequencer sends no announcements: "
                             "ports that come and go are seen only when the lists are made\n";
            }
        }
        return client_ != nullptr;
    }

    std::vector<std::string> List(unsigned caps, std::vector<PortEntry>& entries) {
        std::lock_guard lock(mutex_);
        entries.clear();
        if (!Connect()) {
            return {};
        }
        entries = client_->Ports(caps);
        std::vector<PortLabel> labels;
        labels.reserve(entries.size());
        for (const auto& entry : entries) {
            labels.push_back(entry.label);
        }
        return FitPortNames(labels);
    }

    // Finds the listed port at `index` and checks it is still there.
    const PortEntry* Find(const std::vector<PortEntry>& entries, std::size_t index, unsigned caps,
                          MMRESULT& result) {
        if (index >= entries.size()) {
            result = MMSYSERR_BADDEVICEID;
            return nullptr;
        }
        // A dead client opens nothing until the lists are made again.
        if (!client_ || !client_->Alive()) {
            result = MIDIERR_NODEVICE;
            return nullptr;
        }
        result = client_->Verify(entries[index], caps);
        return result == MMSYSERR_NOERROR ? &entries[index] : nullptr;
    }

    // With mutex_ held: the sequencer's words for a failed call of an open.
    void Fail(int error) {
        openFailure_ = std::string("the ALSA sequencer: ") + snd_strerror(error);
    }

    AlsaBackendOptions options_;
    std::mutex mutex_;
    std::string openFailure_; // under mutex_
    std::shared_ptr<Client> client_;
    std::uint64_t retiredChanges_ = 0; // of the clients let go
    std::vector<PortEntry> outputs_;
    std::vector<PortEntry> inputs_;
};

std::unique_ptr<OutputDevice> AlsaBackend::OpenOutput(std::size_t index, MMRESULT& result) {
    std::lock_guard lock(mutex_);
    const PortEntry* entry = Find(outputs_, index, WritableCaps, result);
    if (entry == nullptr) {
        return nullptr;
    }
    const int port = client_->CreatePort(OutputPortName, ReadableCaps);
    if (port < 0) {
        Fail(port);
        result = ResultOf(port);
        return nullptr;
    }
    // Before the subscription: a leaving announced after it is this port's.
    const std::uint64_t exits = client_->Exits(entry->client, entry->port);
    int connected = 0;
    {
        std::lock_guard seqLock(client_->SeqMutex());
        connected = snd_seq_connect_to(client_->Seq(), port, entry->client, entry->port);
    }
    if (connected < 0) {
        client_->DeletePort(port);
        Fail(connected);
        result = ResultOf(connected);
        return nullptr;
    }
    result = MMSYSERR_NOERROR;
    return std::make_unique<Output>(client_, port, entry->client, entry->port, exits);
}

std::unique_ptr<InputDevice> AlsaBackend::OpenInput(std::size_t index, InputSink& sink,
                                                    MMRESULT& result) {
    std::lock_guard lock(mutex_);
    const PortEntry* entry = Find(inputs_, index, ReadableCaps, result);
    if (entry == nullptr) {
        return nullptr;
    }
    const int port = client_->CreatePort(InputPortName, WritableCaps);
    if (port < 0) {
        Fail(port);
        result = ResultOf(port);
        return nullptr;
    }
    const std::uint64_t exits = client_->Exits(entry->client, entry->port);
    // The sink is in place before the subscription, so nothing that arrives is lost.
    result = client_->AddSink(port, sink);
    if (result != MMSYSERR_NOERROR) {
        client_->DeletePort(port);
        return nullptr;
    }
    int connected = 0;
    {
        std::lock_guard seqLock(client_->SeqMutex());
        connected = snd_seq_connect_from(client_->Seq(), port, entry->client, entry->port);
    }
    if (connected < 0) {
        client_->RemoveSink(port);
        client_->DeletePort(port);
        Fail(connected);
        result = ResultOf(connected);
        return nullptr;
    }
    return std::make_unique<Input>(client_, port, entry->client, entry->port, exits);
}

} // namespace
} // namespace alsa

std::unique_ptr<Backend> MakeAlsaBackend(AlsaBackendOptions options) {
    return std::make_unique<alsa::AlsaBackend>(std::move(options));
}

std::unique_ptr<Backend> MakeAlsaBackend(std::string clientName) {
    AlsaBackendOptions options;
    options.clientName = std::move(clientName);
    return MakeAlsaBackend(std::move(options));
}

} // namespace velcadi::midi
