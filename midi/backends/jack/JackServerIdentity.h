#pragma once

// Which server a JACK client really talks to. Most Linux desktops run
// PipeWire in JACK's place, and PipeWire's JACK library carries MIDI its own
// way: what it can carry decides how a SysEx goes out.

#include <string>
#include <string_view>

namespace velcadi::midi::jack {

struct JackServerIdentity {
    bool pipewire = false;
    int major = 0;
    int minor = 0;
    int micro = 0;

    // PipeWire from 1.0 on carries MIDI as UMP: it converts each JACK event
    // on its own into packets of at most 6 SysEx bytes, one control each in
    // a cycle's buffer of 32 KB, and back into an event a packet at a reader.
    bool ConvertsToUmp() const { return pipewire && major >= 1; }

    // Whether a SysEx written as several events reaches the peer whole. A
    // server that converts to UMP drops every event of a SysEx after the
    // first (one that does not start with F0): a message then goes out as one
    // event or not at all.
    bool CarriesSysExInPieces() const { return !ConvertsToUmp(); }

    // For people: "JACK 1.9.21", "PipeWire 1.4.2".
    std::string Describe() const;
};

// What a JACK library's version string says of its server: JACK2 answers its
// own version ("1.9.21"), PipeWire's library "3.1.4.2 (using PipeWire 1.4.2)".
JackServerIdentity ParseJackVersion(std::string_view versionString);

// Any thread: the server behind the JACK library this process has loaded.
// PipeWire's library stands in for libjack through the library path (pw-jack),
// so it is known once the program runs, before any client opens.
const JackServerIdentity& LoadedJackServer();

} // namespace velcadi::midi::jack
