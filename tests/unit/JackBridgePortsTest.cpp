// The ports of PipeWire's sequencer bridge as its JACK library names them on
// 0.3.65 and 1.4.2 (seen on a kernel sequencer with snd-virmidi), the names
// they are listed by, and how velcadi-cli finds them by their full names.

#include "midi/backends/jack/JackBridgePorts.h"
#include "tools/velcadi-cli/PortMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velcadi::midi::jack {
namespace {

struct BridgeCase {
    const char* fullName;
    const char* listed;
};

const BridgeCase Cases[] = {
    // PipeWire 0.3.65: "card:(direction_N) port"
    {"Midi-Bridge:Virtual MIDI Card 1:(playback_0) VirMIDI 0-0", "Virtual MIDI Card 1:VirMIDI 0-0"},
    {"Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0", "Midi Through Port-0"},
    // PipeWire 1.4.2: client and port in one, then the direction
    {"Midi-Bridge:Virtual Raw MIDI 0-1VirMIDI 0-1 (capture)", "Virtual Raw MIDI 0-1VirMIDI 0-1"},
    {"Midi-Bridge:Virtual Raw MIDI 0-2VirMIDI 0-2 (playback)", "Virtual Raw MIDI 0-2VirMIDI 0-2"},
    // A form not seen: the name as it stands, cut to fit
    {"Midi-Bridge:Some Future Naming Scheme Of A Long Port", "Some Future Naming Scheme Of A"},
};

TEST(JackBridgePorts, AreListedByTheDevicesPartOfTheirNamesAndFoundByTheFullName) {
    std::vector<std::string> listed;
    for (const auto& c : Cases) {
        EXPECT_TRUE(IsBridgePort(c.fullName)) << c.fullName;
        EXPECT_EQ(BridgePortName(c.fullName), c.listed) << c.fullName;
        listed.push_back(BridgePortName(c.fullName));
    }
    listed.push_back("Midi-Bridge is a word here:too");
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        const TPortMatch match = FindPort(listed, Cases[i].fullName);
        EXPECT_EQ(match.kind, TPortMatch::TKind::Found) << Cases[i].fullName;
        EXPECT_EQ(match.index, static_cast<int>(i)) << Cases[i].fullName;
    }
}

TEST(JackBridgePorts, OnlyTheBridgeClientsPortsAreBridgePorts) {
    for (const char* name : {"Midi-Bridge", "Midi-Bridge:", "Midi-Bridge-2:port", "midi-bridge:x",
                             "Korbane Emulator:in", "system:midi_playback_1"}) {
        EXPECT_FALSE(IsBridgePort(name)) << name;
    }
}

TEST(JackBridgePorts, CarryOnlyShortMessagesOnPipeWire1) {
    EXPECT_EQ(BridgeLargestWhole(ParseJackVersion("3.1.4.2 (using PipeWire 1.4.2)")),
              PipeWire1BridgeLargestWhole);
    // 0.3.65 hands on the first 1024 bytes of a longer one, without its F7.
    EXPECT_EQ(BridgeLargestWhole(ParseJackVersion("3.0.0.0 (using PipeWire 0.3.65)")), 1024U);
    EXPECT_EQ(BridgeLargestWhole(ParseJackVersion("1.9.21")), 0U);
}

} // namespace
} // namespace velcadi::midi::jack
