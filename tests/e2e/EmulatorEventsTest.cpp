// What the korbane-emulator program puts on a real JACK server, as an
// independent monitor (jack_midi_dump) on its output sees it: each message
// the device sends is one event, however the device paces its bytes.

#include "tests/e2e/JackEndToEnd.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "midi/components/MidiOut.h"

#include <gmock/gmock.h>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;
using midi::emulated::KorbaneDevice;
using ::testing::ElementsAre;

// PipeWire from 1.4 on hands a JACK input a SysEx as one event per UMP packet
// (at most 6 data bytes each), however it was written: a dump then reaches
// the monitor in hundreds of pieces in one cycle, more than jack_midi_dump
// keeps. There the dump's way through Velcadi's own input is all a test can see.
bool HandsSysExToInputsInPieces(const midi::jack::JackServerIdentity& server) {
    constexpr int FirstMajor = 1;
    constexpr int FirstMinor = 4;
    return server.pipewire && (server.major > FirstMajor ||
                               (server.major == FirstMajor && server.minor >= FirstMinor));
}

Bytes ShortMessage(std::uint8_t model, std::uint8_t command) {
    const auto message = k::ShortMessage(model, command);
    return {message.begin(), message.end()};
}

std::vector<std::size_t> Sizes(const std::vector<MonitoredEvent>& events) {
    std::vector<std::size_t> sizes;
    for (const MonitoredEvent& event : events) {
        sizes.push_back(event.bytes.size());
    }
    return sizes;
}

struct EventsCase {
    const char* name;
    std::vector<std::string> options;
    std::uint8_t model;
};

void PrintTo(const EventsCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class EmulatorEvents : public JackEndToEnd, public ::testing::WithParamInterface<EventsCase> {};

// The monitor's connection makes the emulator announce itself: one event of
// the whole message. A dump request is answered with one event of the whole
// dump, also at the wire rate, where the device hands its bytes over a few at a
// time.
TEST_P(EmulatorEvents, AnnouncementAndDumpReplyAreOneEventEach) {
    ASSERT_NO_FATAL_FAILURE(StartEmulator(GetParam().options));
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    ASSERT_TRUE(server_->Connect(emulator_->OutputPort(), monitor_->InputPort()));

    const Bytes announcement = ShortMessage(GetParam().model, k::CommandDetected);
    const auto announced = monitor_->WaitForEvents(1);
    ASSERT_THAT(Sizes(announced), ElementsAre(announcement.size()));
    EXPECT_EQ(announced.front().bytes, announcement);

    const auto& server = midi::jack::LoadedJackServer();
    if (HandsSysExToInputsInPieces(server)) {
        GTEST_SKIP() << server.Describe()
                     << " hands a JACK input a SysEx in pieces of 6 bytes: the monitor cannot "
                        "see the dump reply as one event";
    }

    UseJackBackend();
    TMidiOut out{nullptr};
    const int port = DeviceNumber(out, emulator_->InputPort());
    ASSERT_GE(port, 0) << ::testing::PrintToString(DeviceNames(out));
    out.SetPort(port);
    out.SetUsing(true);
    ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
    Bytes request = ShortMessage(k::ModelBelmic, k::CommandDumpRequest);
    out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));

    const Bytes dump = KorbaneDevice::FactoryDump(k::ModelBelmic);
    ASSERT_EQ(dump.size(), 2055u);
    const auto events = monitor_->WaitForEvents(2);
    ASSERT_THAT(Sizes(events), ElementsAre(announcement.size(), dump.size()));
    EXPECT_EQ(events.back().bytes, dump);
}

INSTANTIATE_TEST_SUITE_P(Emulator, EmulatorEvents,
                         ::testing::Values(EventsCase{"Immediate", {"--immediate"}, k::ModelBelmic},
                                           EventsCase{"WireRateDalvex",
                                                      {"--wire-rate", "--model", "Dalvex"},
                                                      k::ModelDalvex}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velcadi::test
