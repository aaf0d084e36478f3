// Devices that misbehave: an output that never finishes a block or refuses
// it, an input closed in the middle of a dump. The ports must come back from
// each with every buffer and go on working.

#include "MidiTestSupport.h"
#include "WaitFor.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"

#include <gtest/gtest.h>

namespace {

using namespace velcadi;
namespace k = velcadi::korbane;
using miditest::Bytes;
using miditest::EventLog;
using Kind = mmtest::SentRecord::Kind;

char* AsChars(Bytes& bytes) {
    return reinterpret_cast<char*>(bytes.data());
}

Bytes Joined(const std::vector<Bytes>& blocks) {
    Bytes joined;
    for (const Bytes& block : blocks)
        joined.insert(joined.end(), block.begin(), block.end());
    return joined;
}

const Bytes& Dump() {
    static const Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
    return dump;
}

TEST(DeviceFaults, AnOutputThatStallsOrRefusesLetsEverySendReturnAndTheNextWork) {
    enum : UINT { Stalls, Refuses, Works };
    mmtest::ScopedDeviceTable devices({
        .outputs = {{.name = "Stalls", .send = mmtest::SendMode::Stall},
                    {.name = "Refuses", .send = mmtest::SendMode::Refuse},
                    {.name = "Works"}},
    });
    TMidiOut out(nullptr);
    Bytes block = miditest::SysExOfLength(64);
    // Each block to the stalling output waits this out: no need for the whole second.
    constexpr std::chrono::milliseconds StallGrace{20};
    for (const UINT port : {Stalls, Refuses}) {
        SCOPED_TRACE(port == Stalls ? "stalls" : "refuses");
        out.SetPort(static_cast<int>(port));
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);

        out.SetSysExGrace(port == Stalls ? StallGrace : TMidiOut::DefaultSysExGrace);
        out.SysEx(AsChars(block), static_cast<int>(block.size()));
        out.SysEx(AsChars(block), static_cast<int>(block.size()));
        out.Put(static_cast<char>(0x90), 0x3C, 0x64);

        // A stalled block was given up, so the device took the next one too.
        std::vector<Kind> kinds;
        for (const auto& record : mmtest::SentTo(port))
            kinds.push_back(record.kind);
        EXPECT_EQ(kinds, port == Stalls ? (std::vector<Kind>{Kind::Long, Kind::Long, Kind::Short})
                                        : (std::vector<Kind>{Kind::Short}));

        // Reselecting closes the faulty device with nothing held and opens a working one.
        out.SetPort(Works);
        EXPECT_EQ(out.CloseResult(), MMSYSERR_NOERROR);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
        out.SysEx(AsChars(block), static_cast<int>(block.size()));
        ASSERT_FALSE(mmtest::SentTo(Works).empty());
        EXPECT_EQ(mmtest::SentTo(Works).back().bytes, block);
        out.SetUsing(false);
        EXPECT_EQ(out.CloseResult(), MMSYSERR_NOERROR);
        mmtest::ClearSent();
    }
}

// The input closes after 1000 bytes of a dump: the 7 full buffers were
// reported, the eighth is dropped with the close. After the reopen the rest of
// the cut dump arrives with no F0 before it and is ignored; the next dump
// arrives whole.
TEST(DeviceFaults, AnInputClosedInTheMiddleOfADumpCapturesTheNextWhole) {
    mmtest::ScopedDeviceTable devices({.inputs = miditest::Ports(1)});
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    constexpr std::size_t CutAt = 1000;
    const Bytes head(Dump().begin(), Dump().begin() + CutAt);
    const Bytes tail(Dump().begin() + CutAt, Dump().end());
    ASSERT_TRUE(mmtest::InjectInput(0, head));
    mmtest::DrainInputs();
    EXPECT_EQ(log.Blocks().size(), CutAt / TMidiIn::SysExBufferLength);

    in.SetUsing(false);
    EXPECT_EQ(in.CloseResult(), MMSYSERR_NOERROR) << "a buffer was not given back";
    in.SetUsing(true);
    EXPECT_EQ(mmtest::QueuedInputBuffers(0), TMidiIn::SysExBufferCount);
    log.Clear();

    ASSERT_TRUE(mmtest::InjectInput(0, tail));
    ASSERT_TRUE(mmtest::InjectInput(0, Dump()));
    mmtest::DrainInputs();
    EXPECT_EQ(Joined(log.Blocks()), Dump());
    EXPECT_EQ(log.Blocks().front().front(), k::SysExStart);
    EXPECT_EQ(mmtest::DroppedSysExBytes(), 0u);
}

// The same with the emulated device streaming its dump at the wire rate, the
// close landing wherever the stream is.
TEST(DeviceFaults, AnInputClosedWhileTheDeviceStreamsCapturesTheNextDumpWhole) {
    mmtest::ScopedDeviceTable devices({
        .outputs = {{.name = "Korbane", .korbane = true}},
        .inputs = {{.name = "Korbane", .korbane = true}},
        .pacing = midi::emulated::KorbaneDevice::Pacing::WireRate,
    });
    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    out.SetUsing(true);
    in.SetUsing(true);
    auto request = k::ShortMessage(k::ModelBelmic, k::CommandDumpRequest);
    const auto requestDump = [&] {
        out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));
    };

    requestDump();
    ASSERT_TRUE(test::WaitFor([&] { return log.Blocks().size() >= 3; }));
    in.SetUsing(false);
    EXPECT_EQ(in.CloseResult(), MMSYSERR_NOERROR) << "a buffer was not given back";
    in.SetUsing(true);
    log.Clear();

    requestDump();
    mmtest::DrainInputs(); // the device has put out both dumps
    EXPECT_EQ(Joined(log.Blocks()), Dump());
}

} // namespace
