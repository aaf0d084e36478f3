#pragma once

// A JACK client of the test process that stands where a Korbane device would
// and answers a dump request as a careless or hostile peer does: with
// another maker's message, a dump of the wrong model, a reply cut off, or
// chatter that never stops. What it sends is fixed when it is made.

#include "tests/support/JackTestClient.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velcadi::test {

class HostileDevice {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Script {
        // Sent in this order, each as one event, a cycle apart, after every
        // dump request (F0 00 00 7E m 01 F7) that reaches its input.
        std::vector<Bytes> replies{};
        // Sent every chatterCycles cycles, from the start, when not empty.
        Bytes chatter{};
        int chatterCycles = 1;
    };

    // Opens the client on the server of JACK_DEFAULT_SERVER (or PipeWire's)
    // with an input and an output port; Running() says whether it could.
    explicit HostileDevice(Script script);
    HostileDevice(const HostileDevice&) = delete;
    HostileDevice& operator=(const HostileDevice&) = delete;

    bool Running() const { return jack_.client != nullptr; }
    // Full port names: where velcadi sends (--out) and listens (--in).
    std::string InputPort() const { return jack_.name + ":in"; }
    std::string OutputPort() const { return jack_.name + ":out"; }
    // Any thread: dump requests seen, and chatter messages sent, so far.
    int Requests() const { return requests_.load(); }
    int ChatterSent() const { return chatterSent_.load(); }

private:
    static int Process(std::uint32_t frames, void* self);
    void TakeRequests(void* in);
    void Write(void* out);

    const Script script_;
    // Real-time thread's: the next reply to send, replies_.size() when none is due.
    std::size_t nextReply_ = 0;
    int cycle_ = 0;
    bool ump_ = false;
    std::atomic<int> requests_{0};
    std::atomic<int> chatterSent_{0};
    JackTestClient jack_; // last: closed first, so no callback outlives the rest
};

} // namespace velcadi::test
