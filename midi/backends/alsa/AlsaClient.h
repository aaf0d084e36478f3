#pragma once

#include "midi/backends/Backend.h"
#include "midi/backends/alsa/AlsaEvents.h"
#include "midi/backends/alsa/AlsaSupport.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velcadi::midi::alsa {

// The sequencer client shared by the backend and its open devices. Every call
// on the handle except reading input is made under SeqMutex(); input is read
// only by the reader thread, which alsa-lib keeps apart (its own buffer).
// Once reading has failed the client stays dead: its inputs hear nothing more,
// and the backend makes a new client when the lists are made again.
class Client {
public:
    using ReadResult = std::function<int(int)>;

    static std::shared_ptr<Client> Open(const std::string& name, ReadResult readResult);

    Client(SeqHandle seq, int id, EventDecoder decoder, ReadResult readResult)
        : seq_(std::move(seq)), id_(id), decoder_(std::move(decoder)),
          readResult_(std::move(readResult)) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    snd_seq_t* Seq() const { return seq_.get(); }
    std::mutex& SeqMutex() { return seqMutex_; }

    // Any thread: false once the reader has failed.
    bool Alive() const { return !dead_.load(); }

    std::vector<PortEntry> Ports(unsigned caps);

    // Checks that client:port is still the port listed as `label` with `caps`.
    MMRESULT Verify(const PortEntry& entry, unsigned caps);

    // Creates a local port; returns its number or a negative error.
    int CreatePort(const char* name, unsigned caps);
    void DeletePort(int port);

    // Subscribes to the sequencer's announcements (clients and ports that
    // come, go or change) and starts the reader thread to hear them. False
    // when the sequencer refused; the client works on without them.
    bool Listen();
    // Any thread: how many announcements the reader has heard.
    std::uint64_t Changes() const { return changes_.load(); }
    // Any thread: how many times the port client:port, or its whole client,
    // has left the sequencer as far as the reader has heard. A peer whose
    // count grew since a device connected to it has gone, and took the
    // subscription with it.
    std::uint64_t Exits(int client, int port);

    // Hands what arrives at `port` to `sink` until RemoveSink returns. Called
    // on the caller's thread; starts the reader thread on first use. Fails
    // with MIDIERR_NODEVICE once the client is dead.
    MMRESULT AddSink(int port, InputSink& sink);
    void RemoveSink(int port);

private:
    // With sinksMutex_ held: starts the reader thread unless it runs.
    MMRESULT StartReaderLocked();
    void ReadLoop(); // runs on the reader thread
    // Reader thread: one announcement (see Listen).
    void Announced(const snd_seq_event_t& event);
    // Reader thread: what may have been on its way to any open input is lost.
    void DamageEverySink();
    // Reader thread: reading has failed for good.
    void Die();

    SeqHandle seq_;
    int id_;
    EventDecoder decoder_; // reader thread
    ReadResult readResult_;
    std::mutex seqMutex_;
    std::atomic<bool> dead_{false};

    std::atomic<std::uint64_t> changes_{0};
    std::mutex exitsMutex_;
    std::map<std::pair<int, int>, std::uint64_t> portExits_; // under exitsMutex_
    std::map<int, std::uint64_t> clientExits_;               // under exitsMutex_

    std::mutex sinksMutex_; // held while a sink receives: RemoveSink waits for it
    std::map<int, InputSink*> sinks_;
    UniqueFd wake_;
    std::thread reader_;
};

} // namespace velcadi::midi::alsa
