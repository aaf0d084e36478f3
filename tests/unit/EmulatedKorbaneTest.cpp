// The emulated Korbane device behind the ports: what the window sees of it.

#include "MidiTestSupport.h"

#include "midi/KorbaneMessages.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/MidiWire.h"
#include "midi/backends/emulated/KorbaneDevice.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace velcadi;
using namespace std::chrono_literals;
namespace k = velcadi::korbane;
using miditest::Bytes;
using miditest::EventLog;

mmtest::DeviceTable KorbaneTable(std::optional<std::chrono::milliseconds> announceDelay) {
    return {.outputs = {{.name = "Korbane Emulator", .korbane = true}},
            .inputs = {{.name = "Korbane Emulator", .korbane = true}},
            .announceDelay = announceDelay};
}

TEST(EmulatedKorbane, ADumpRequestComesBackAsTheDumpIn17Blocks) {
    mmtest::ScopedDeviceTable devices(KorbaneTable(std::nullopt));
    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    out.SetUsing(true);

    auto request = k::ShortMessage(k::ModelBelmic, k::CommandDumpRequest);
    out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));
    mmtest::DrainInputs();

    std::vector<std::size_t> sizes(16, 128);
    sizes.push_back(7);
    EXPECT_EQ(log.BlockSizes(), sizes);
    Bytes joined;
    for (const Bytes& block : log.Blocks())
        joined.insert(joined.end(), block.begin(), block.end());
    EXPECT_EQ(joined, midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic));
    EXPECT_EQ(mmtest::DroppedSysExBytes(), 0u);
}

TEST(EmulatedKorbane, ADumpSentToTheDeviceComesBackOnTheNextRequest) {
    mmtest::ScopedDeviceTable devices(KorbaneTable(std::nullopt));
    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    out.SetUsing(true);

    Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelCorsim);
    dump[100] = 0x7F;
    // Sent the way the paced send does it: the head, then pieces of 3 bytes.
    static_assert((k::DumpLength - k::HeaderLength) % 3 == 0);
    out.SysEx(reinterpret_cast<char*>(dump.data()), k::HeaderLength);
    for (std::size_t at = k::HeaderLength; at < dump.size(); at += 3)
        out.SysEx(reinterpret_cast<char*>(dump.data() + at), 3);
    auto request = k::ShortMessage(k::ModelCorsim, k::CommandDumpRequest);
    out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));
    mmtest::DrainInputs();

    Bytes joined;
    for (const Bytes& block : log.Blocks())
        joined.insert(joined.end(), block.begin(), block.end());
    EXPECT_EQ(joined, dump);
}

TEST(EmulatedKorbane, AnnouncesItselfWhenTheInputItSendsToIsOpened) {
    mmtest::ScopedDeviceTable devices(KorbaneTable(20ms));
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    mmtest::DrainInputs(); // waits for the announcement
    const auto announcement = k::ShortMessage(k::ModelBelmic, k::CommandDetected);
    EXPECT_EQ(log.Blocks(), (std::vector<Bytes>{{announcement.begin(), announcement.end()}}));
}

TEST(EmulatedKorbane, SendsItsRequestsOnDemand) {
    mmtest::ScopedDeviceTable devices(KorbaneTable(std::nullopt));
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    mmtest::KorbaneRequestsDump();
    mmtest::KorbaneRequestsBankDump();
    mmtest::DrainInputs();
    const auto dump = k::ShortMessage(k::ModelBelmic, k::CommandDumpRequest);
    const auto bank = k::ShortMessage(k::ModelBelmic, k::CommandBankDumpRequest);
    EXPECT_EQ(log.Blocks(),
              (std::vector<Bytes>{{dump.begin(), dump.end()}, {bank.begin(), bank.end()}}));
}

} // namespace

namespace {

TEST(EmulatedKorbane, TheEmbeddedDefaultAnnouncesAndAnswersAtTheWireRate) {
    mmtest::ScopedDeviceTable devices(midi::emulated::DefaultConfig());
    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    ASSERT_EQ(out.NumDevs(), 1);
    ASSERT_EQ(in.NumDevs(), 1);
    EXPECT_STREQ(out.DeviceCaps()[0].szPname, "Velcadi Built-in Device");
    EXPECT_STREQ(in.DeviceCaps()[0].szPname, "Velcadi Built-in Device");
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    out.SetUsing(true);
    mmtest::DrainInputs();
    ASSERT_EQ(log.Blocks().size(), 1u); // the announcement
    log.Clear();

    // At the wire rate the dump's last byte comes its time on the wire after
    // the request arrived, at the soonest: a lower bound, which no busy
    // machine can break, and which an answer at once does not meet.
    auto request = k::ShortMessage(k::ModelBelmic, k::CommandDumpRequest);
    const auto asked = std::chrono::steady_clock::now();
    out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));
    mmtest::DrainInputs();
    const auto answered = std::chrono::steady_clock::now();
    Bytes joined;
    for (const Bytes& block : log.Blocks())
        joined.insert(joined.end(), block.begin(), block.end());
    EXPECT_EQ(joined, midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic));
    EXPECT_EQ(log.Blocks().size(), 17u);
    EXPECT_GE(answered - asked, midi::WireTime(joined.size()));
}

} // namespace
