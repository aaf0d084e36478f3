#pragma once

// Why an open failed, in the MIDI system's own words, kept per thread for
// midiGetOpenFailure: the services record it as the failed open returns.

#include <string>

namespace velcadi::midi {

// The words of this thread's latest failed open; empty words when the
// system gave none (a failure the services judged themselves, for one).
void RecordOpenFailure(std::string words);

} // namespace velcadi::midi
