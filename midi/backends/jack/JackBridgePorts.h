#pragma once

// PipeWire bridges the ALSA sequencer's ports into its graph, and its JACK
// library shows each of them as a port of the client "Midi-Bridge": a device
// that the ALSA backend lists already, seen a second time. This file says
// which ports those are, the name a user knows them by, and what the bridge
// carries. Pure functions of names and versions: any thread.

#include "midi/backends/PortNames.h"
#include "midi/backends/jack/JackServerIdentity.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velcadi::midi::jack {

// The client the bridge's ports belong to (its node's name).
constexpr std::string_view BridgeClientName = "Midi-Bridge";
// The longest SysEx that PipeWire 1.x's bridge hands on to the sequencer:
// one of 9 bytes or more never arrives.
constexpr std::size_t PipeWire1BridgeLargestWhole = 8;

// Whether the full JACK name ("client:port") is a port of the bridge.
bool IsBridgePort(std::string_view fullName);

// The device's own part of a bridge port's name, as a label: the sequencer
// client and port that PipeWire 0.3 writes as "Client:(playback_0) Port",
// or the one word that PipeWire 1.x makes of both, "ClientPort (playback)".
PortLabel BridgePortLabel(std::string_view fullName);

// The name the backend lists a bridge port by (FitPortNames of its label),
// and by which a user names it: the same for its full name.
std::string BridgePortName(std::string_view fullName);

// The longest SysEx a bridge port of `server` hands on whole: 1024 bytes on
// PipeWire 0.3 (it cuts a longer one there), 8 on 1.x; 0 where no bound is
// known beyond the server's event size. On every version the bridge carries
// a SysEx only whole: PipeWire 0.3 drops one written in several events.
std::size_t BridgeLargestWhole(const JackServerIdentity& server);

} // namespace velcadi::midi::jack
