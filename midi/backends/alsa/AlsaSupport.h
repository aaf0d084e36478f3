#pragma once

// What every part of the ALSA backend shares: the capabilities of the ports it
// lists and makes, the owner of a sequencer handle, a listed port, and the
// translation of alsa-lib's errors.

#include "midi/backends/PortNames.h"
#include "midi/mmsystem.h"
#include "platform/CHandle.h"

#include <alsa/asoundlib.h>

namespace velcadi::midi::alsa {

constexpr unsigned WritableCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned ReadableCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr const char* OutputPortName = "out";
constexpr const char* InputPortName = "in";

using SeqHandle = CHandle<snd_seq_t, snd_seq_close>;

struct PortEntry {
    int client = 0;
    int port = 0;
    PortLabel label;
};

// An alsa-lib error (negative errno) as the result of an open.
MMRESULT ResultOf(int error);

} // namespace velcadi::midi::alsa
