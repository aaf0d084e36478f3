#include "midi/backends/jack/JackSupport.h"

#include <atomic>
#include <cstdio>

namespace velcadi::midi::jack {

namespace {

// Nesting depth of probes, during which libjack's messages are dropped: a
// machine where no server runs is normal, not an error to print.
std::atomic<int> quietDepth{0};

} // namespace

void PrintJackError(const char* message) {
    if (quietDepth.load() == 0) {
        std::fprintf(stderr, "Velcadi: JACK: %s\n", message);
    }
}

void DropJackInfo(const char*) {}

QuietJack::QuietJack() {
    ++quietDepth;
}

QuietJack::~QuietJack() {
    --quietDepth;
}

Ring MakeRing(std::size_t bytes) {
    return Ring(jack_ringbuffer_create(bytes));
}

} // namespace velcadi::midi::jack
