// The emulated Korbane device behind the ports: what the window sees of it.

#include "MidiTestSupport.h"

#include "midi/KorbaneMessages.h"
#include "midi/MidiWire.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "midi/mmsystem.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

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

// At once or after a delay, counted from the start of the input: the
// component queues its buffers before it starts, so none of it is dropped.
class EmulatedKorbaneAnnouncement : public testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(EmulatedKorbaneAnnouncement, AnnouncesItselfWhenTheInputItSendsToIsOpened) {
    mmtest::ScopedDeviceTable devices(KorbaneTable(GetParam()));
    TMidiIn in(nullptr);
    EventLog log;
    log.Bind(in);
    in.SetUsing(true);
    mmtest::DrainInputs(); // waits for the announcement
    const auto announcement = k::ShortMessage(k::ModelBelmic, k::CommandDetected);
    EXPECT_EQ(log.Blocks(), (std::vector<Bytes>{{announcement.begin(), announcement.end()}}));
    EXPECT_EQ(mmtest::DroppedSysExBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Delays, EmulatedKorbaneAnnouncement, testing::Values(0ms, 20ms),
                         [](const testing::TestParamInfo<std::chrono::milliseconds>& info) {
                             return "After" + std::to_string(info.param.count()) + "ms";
                         });

// Recorded by the services' input callback.
struct AnnouncementLog {
    std::mutex mutex;
    std::vector<Bytes> blocks;

    static void Callback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
        if (message != MIM_LONGDATA)
            return;
        auto* log = reinterpret_cast<AnnouncementLog*>(instance);
        const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
        const std::lock_guard lock(log->mutex);
        log->blocks.emplace_back(header->lpData, header->lpData + header->dwBytesRecorded);
    }
};

// A host held up between opening its input and starting it (a busy machine)
// for longer than the delay still hears the announcement: the device counts
// from the start, not from the open, before which input is dropped.
TEST(EmulatedKorbane, AnnouncesItselfToAHostThatStartsItsInputLate) {
    mmtest::ScopedDeviceTable devices(KorbaneTable(1ms));
    AnnouncementLog log;
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&AnnouncementLog::Callback),
                         reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    mmtest::DrainInputs(); // everything the device would do before the start is done
    std::array<char, 16> data{};
    MIDIHDR header{};
    header.lpData = data.data();
    header.dwBufferLength = data.size();
    ASSERT_EQ(midiInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    mmtest::DrainInputs();

    const auto announcement = k::ShortMessage(k::ModelBelmic, k::CommandDetected);
    {
        const std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.blocks, (std::vector<Bytes>{{announcement.begin(), announcement.end()}}));
    }
    EXPECT_EQ(mmtest::DroppedSysExBytes(), 0u);
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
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
