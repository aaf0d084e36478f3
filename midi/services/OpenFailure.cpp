#include "midi/services/OpenFailure.h"

#include "midi/mmsystem.h"

#include <utility>

namespace velcadi::midi {
namespace {

// Each thread's own: two programs' threads opening at once keep their words apart.
thread_local std::string openFailure;

} // namespace

void RecordOpenFailure(std::string words) {
    openFailure = std::move(words);
}

} // namespace velcadi::midi

std::string midiGetOpenFailure() {
    return velcadi::midi::openFailure;
}
