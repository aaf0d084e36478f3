// The window under load from every thread at once, for ThreadSanitizer above
// all (the tsan stage runs it; elsewhere it is an ordinary test). The emulated
// device streams dumps and its own messages into the window (requests, bank
// requests, announcements, dumps of others injected on its wire) while paced
// sends run on the real tempo timer, files are loaded and saved through the
// window and both ports are chosen, closed and chosen again. Afterwards the
// window must hold one whole dump of those that went in, every input buffer
// must be back, and it must still capture the device's dump.

#include "tests/gui/WaitForWindow.h"
#include "tests/gui/WorkflowSupport.h"

#include "app/BuiltInDump.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "timing/TempoTimer.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace velcadi;
using namespace velcadi::workflowtest;
using namespace std::chrono_literals;
namespace k = velcadi::korbane;
using midi::emulated::KorbaneDevice;
using Pacing = KorbaneDevice::Pacing;

constexpr int Rounds = 60;
// Every this many rounds the window asks for a dump: at the wire rate each takes 0.66 s.
constexpr int RequestEvery = 3;
constexpr int FastestSpeed = 1000;
constexpr std::uint8_t TimingClock = 0xF8;
// Between two things the device does: often next to a round, rare next to a byte.
constexpr auto DevicePause = 2ms;
// How long a round lets the other threads run before the next, in ms.
constexpr int RoundPause = 20;

enum TPortRow { KorbaneRow, PlainRow, NoneRow, PortRows };

bool Inject(UINT Device, const TBytes& Bytes) {
    return mmtest::InjectInput(
        Device, std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()));
}

TBytes Announcement(std::uint8_t Model) {
    return Bytes(k::ShortMessage(Model, k::CommandDetected));
}

class WindowStressTest : public WorkflowTest, public testing::WithParamInterface<Pacing> {
protected:
    void SetUp() override {
        for (std::uint8_t Model = k::ModelArvane; Model <= k::ModelDalvex; ++Model)
            WentIn.push_back(Bytes(KorbaneDevice::FactoryDump(Model)));
        const std::span<const char> BuiltIn = BuiltInDump();
        WentIn.push_back(TBytes(BuiltIn.data(), DumpLength(BuiltIn.data())));
        // Short enough that a paced send of one takes a few rounds, not all of them.
        for (int I = 0; I < 4; ++I) {
            Files.push_back(DumpOfLength(30 + 60 * I, k::ModelArvane + I, I));
            Injected.push_back(DumpOfLength(120 + 70 * I, k::ModelDalvex - I, 40 + I));
        }
        WentIn.insert(WentIn.end(), Files.begin(), Files.end());
        WentIn.insert(WentIn.end(), Injected.begin(), Injected.end());
    }

    bool WentInWhole(const TBytes& Dump) const {
        return std::find(WentIn.begin(), WentIn.end(), Dump) != WentIn.end();
    }

    // Called on the device's thread: one thing the device does, and a clock byte.
    void DeviceStep(int Step) const {
        switch (Step % 5) {
        case 0:
            mmtest::KorbaneRequestsDump();
            break;
        case 1:
            mmtest::KorbaneRequestsBankDump();
            break;
        case 2:
            Inject(KorbaneRow, Injected[static_cast<std::size_t>(Step) % Injected.size()]);
            break;
        case 3:
            Inject(KorbaneRow, Announcement(k::ModelCorsim));
            break;
        case 4:
            Inject(PlainRow, Injected[static_cast<std::size_t>(Step) % Injected.size()]);
            break;
        }
        mmtest::InjectInput(KorbaneRow, {TimingClock});
    }

    // Chooses Row of a port box through its handler, which closes the port
    // first: a closed input must have every buffer back.
    void Choose(QComboBox* Box, int Row) {
        const bool Input = Box == Form->MIDIInComboBox;
        const int Before = Box->currentIndex();
        Pick(Box, Row);
        if (Input && Before != NoneRow) {
            EXPECT_EQ(Form->MidiIn1->CloseResult(), MMSYSERR_NOERROR)
                << "a buffer was not given back";
        }
    }

    std::vector<TBytes> Files, Injected, WentIn;
};

TEST_P(WindowStressTest, EveryThreadAtOnceLeavesOneWholeDump) {
    mmtest::DeviceTable Table{
        .outputs = {{.name = "Korbane", .korbane = true}, {.name = "Plain"}},
        .inputs = {{.name = "Korbane", .korbane = true}, {.name = "Plain"}},
        .pacing = GetParam(),
        .announceDelay = 1ms,
    };
    Start(Table);
    Form->SysexSendSpeed->setValue(FastestSpeed);

    TLabelHistory Received(Form.get(), Form->SysexReceiveCount);
    int PacedSends = 0;
    std::jthread Device([this](std::stop_token Stop) {
        for (int Step = 0; !Stop.stop_requested(); ++Step) {
            DeviceStep(Step);
            std::this_thread::sleep_for(DevicePause);
        }
    });

    for (int Round = 0; Round < Rounds; ++Round) {
        SCOPED_TRACE(Round);
        Choose(Form->MIDIInComboBox, Round % PortRows);
        // Moving the output in the middle of a paced send would send the device
        // the parts of one dump with a gap between: a dump that never went in.
        if (!Form->SysexTimer->Enabled())
            Choose(Form->MIDIOutComboBox, (Round / PortRows) % PortRows);

        const TBytes& File = Files[static_cast<std::size_t>(Round) % Files.size()];
        OpenThroughTheWindow(QStringLiteral("load%1.syx").arg(Round), File);
        const bool Running = Form->SysexTimer->Enabled();
        QTest::mouseClick(Form->SlowSendToKorbane, Qt::LeftButton); // ignored while one runs
        if (!Running && Form->SysexTimer->Enabled())
            ++PacedSends;
        Form->SendToKorbaneClick(); // its button is hidden
        if (Round % RequestEvery == 0)
            QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
        const TBytes Saved = StoreThroughTheWindow(QStringLiteral("save%1.syx").arg(Round));
        EXPECT_TRUE(WentInWhole(Saved)) << "saved " << Saved.size() << " bytes";

        QTest::qWait(RoundPause);
        mmtest::ClearSent();
    }
    Device.request_stop();
    Device.join();

    ASSERT_TRUE(WaitForWindow([&] { return !Form->SysexTimer->Enabled(); }))
        << "the paced send did not end";
    Choose(Form->MIDIInComboBox, KorbaneRow);
    Choose(Form->MIDIOutComboBox, KorbaneRow);
    Settle();
    EXPECT_EQ(mmtest::QueuedInputBuffers(KorbaneRow), TMidiIn::SysExBufferCount);
    const TBytes Current = CurrentDump();
    EXPECT_GT(Current.size(), 0);
    EXPECT_TRUE(WentInWhole(Current)) << "the current dump is " << Current.size() << " bytes";

    // The window still captures what the device holds for the model shown.
    SetCurrentDump(DumpOfLength(20));
    Form->RequestSysexDumpClick();
    Settle();
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_TRUE(WentInWhole(CurrentDump()));
    EXPECT_EQ(mmtest::QueuedInputBuffers(KorbaneRow), TMidiIn::SysExBufferCount);

    const auto Captures = Received.Texts.count(QStringLiteral("Done !!"));
    EXPECT_GT(PacedSends, 0);
    EXPECT_GT(Captures, 1);
    std::printf("%d rounds, %d paced sends, %lld dumps captured\n", Rounds, PacedSends,
                static_cast<long long>(Captures));
}

INSTANTIATE_TEST_SUITE_P(Pacings, WindowStressTest,
                         testing::Values(Pacing::Immediate, Pacing::WireRate),
                         [](const testing::TestParamInfo<Pacing>& Info) {
                             return Info.param == Pacing::Immediate ? "AtOnce" : "AtWireRate";
                         });

} // namespace
