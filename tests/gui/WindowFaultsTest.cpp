// Devices that misbehave, met through the window: an output that never
// finishes a block or refuses it, an input closed in the middle of a dump, and
// a thousand rounds of choosing ports while the device talks. The window must
// end every send, keep handling its controls, lose no dump it was given whole
// and get every input buffer back.

#include "tests/gui/WaitForWindow.h"
#include "tests/gui/WorkflowSupport.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "timing/TempoTimer.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace velcadi;
using namespace velcadi::workflowtest;
using namespace std::chrono_literals;
namespace k = velcadi::korbane;
using Pacing = midi::emulated::KorbaneDevice::Pacing;

constexpr int FastestSpeed = 1000;
constexpr std::uint8_t TimingClock = 0xF8;

bool Inject(UINT Device, const TBytes& Bytes) {
    return mmtest::InjectInput(
        Device, std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()));
}

TBytes DeviceDump() {
    return Bytes(midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic));
}

// Bytes of Sent that did not arrive as they were: missing or changed.
qsizetype BytesLost(const TBytes& Sent, const TBytes& Got) {
    qsizetype Lost = 0;
    for (qsizetype I = 0; I < Sent.size(); ++I)
        if (I >= Got.size() || Got[I] != Sent[I])
            ++Lost;
    return Lost;
}

class WindowFaultsTest : public WorkflowTest {
protected:
    // The "None" row of a port box.
    static int NoneRow(const QComboBox* Box) { return Box->count() - 1; }

    void ClickSend() { QTest::mouseClick(Form->SlowSendToKorbane, Qt::LeftButton); }
    void ClickRequest() { QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton); }
};

// Every block to the stalling output is given up after its time on the wire
// and a grace period; the refusing one takes none. Either way the paced send
// stops at its head and says so, the fast send and the request return, and
// the window's other controls act after each.
TEST_F(WindowFaultsTest, AnOutputThatStallsOrRefusesLetsEverySendEnd) {
    // Every block to the stalling output waits this out: no need for the whole second.
    constexpr std::chrono::milliseconds StallGrace{20};
    enum : int { Stalls, Refuses };
    Start({.outputs = {{.name = "Stalls", .send = mmtest::SendMode::Stall},
                       {.name = "Refuses", .send = mmtest::SendMode::Refuse}},
           .inputs = Ports("In", 1)});
    Form->SysexSendSpeed->setValue(FastestSpeed);
    const TBytes Dump = DumpOfLength(16); // a head, two ticks of 3 and a last block of 4
    SetCurrentDump(Dump);

    for (const int Output : {Stalls, Refuses}) {
        SCOPED_TRACE(Output == Stalls ? "stalls" : "refuses");
        Pick(Form->MIDIOutComboBox, Output);
        ASSERT_TRUE(Form->SlowSendToKorbane->isEnabled());
        Form->MidiOut1->SetSysExGrace(Output == Stalls ? StallGrace : TMidiOut::DefaultSysExGrace);
        mmtest::ClearSent();

        ClickSend();
        EXPECT_FALSE(Form->SysexTimer->Enabled()) << "the paced send went on past its head";
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 0 bytes !"));
        EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("16"));
        EXPECT_EQ(Sizes(LongBlocksSentTo(Output)),
                  Output == Stalls ? std::vector<int>{6} : std::vector<int>{});
        Pick(Form->MIDIInComboBox, 0);
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));

        Form->SendToKorbaneClick();
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 0 bytes !"));
        ClickRequest();
        EXPECT_EQ(LongBlocksSentTo(Output).size(), Output == Stalls ? 3u : 0u);

        Pick(Form->MIDIInComboBox, NoneRow(Form->MIDIInComboBox));
        EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("No MIDI IN Port Selected"));
        Pick(Form->MIDIOutComboBox, NoneRow(Form->MIDIOutComboBox));
        EXPECT_EQ(Form->MidiOut1->CloseResult(), MMSYSERR_NOERROR) << "a block was still held";
    }
}

// The input is closed after 1000 bytes of a dump: 7 buffers reached the
// window, the eighth went with the close. The capture stays open; the rest of
// the dump arrives after the reopen without its start, so the port drops it
// and the window shows nothing of it. The next dump is captured whole.
TEST_F(WindowFaultsTest, AnInputClosedInTheMiddleOfADumpCapturesTheNextWhole) {
    Start({.outputs = Ports("Out", 1), .inputs = Ports("In", 1)});
    OpenBothPorts();
    const TBytes Before = CurrentDump();
    const TBytes Cut = DumpOfLength(2055, 0x44, 1);
    constexpr int CutAt = 1000;
    constexpr int Reached = CutAt / TMidiIn::SysExBufferLength * TMidiIn::SysExBufferLength;

    ASSERT_TRUE(Inject(0, Cut.left(CutAt)));
    Settle();
    ASSERT_EQ(Form->MidiIn1->Tag, Reached);
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Receiving Corsim data !"));

    Pick(Form->MIDIInComboBox, NoneRow(Form->MIDIInComboBox));
    EXPECT_EQ(Form->MidiIn1->CloseResult(), MMSYSERR_NOERROR) << "a buffer was not given back";
    Pick(Form->MIDIInComboBox, 0);
    EXPECT_EQ(mmtest::QueuedInputBuffers(0), TMidiIn::SysExBufferCount);
    EXPECT_EQ(Form->MidiIn1->Tag, Reached) << "the capture did not stay open";

    ASSERT_TRUE(Inject(0, Cut.mid(CutAt)));
    Settle();
    EXPECT_EQ(Form->MidiIn1->Tag, Reached);
    EXPECT_EQ(Form->SysexReceiveCount->text(), QString::number(Reached));
    EXPECT_EQ(CurrentDump(), Before);

    const TBytes Next = DumpOfLength(2055, 0x45, 2);
    ASSERT_TRUE(Inject(0, Next));
    Settle();
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), Next);
    EXPECT_EQ(mmtest::QueuedInputBuffers(0), TMidiIn::SysExBufferCount);
}

// The same with the device streaming its dump at the wire rate, the close
// landing wherever the stream is.
TEST_F(WindowFaultsTest, AnInputClosedWhileTheDeviceStreamsCapturesTheNextDumpWhole) {
    mmtest::DeviceTable Table = KorbaneTable();
    Table.pacing = Pacing::WireRate;
    Start(Table);
    OpenBothPorts();
    const TBytes Before = DumpOfLength(20, 0x45);
    SetCurrentDump(Before);

    ClickRequest();
    ASSERT_TRUE(WaitForWindow([&] { return Form->MidiIn1->Tag >= 3 * 128; }));
    Pick(Form->MIDIInComboBox, NoneRow(Form->MIDIInComboBox));
    EXPECT_EQ(Form->MidiIn1->CloseResult(), MMSYSERR_NOERROR) << "a buffer was not given back";
    Pick(Form->MIDIInComboBox, 0);
    Settle(); // the rest of the cut dump has gone by
    EXPECT_EQ(CurrentDump(), Before);

    ClickRequest();
    Settle();
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), DeviceDump());
}

// A thousand rounds of choosing both ports, asking for a dump and choosing
// "None" again, through the window's own handlers, while a clock far faster
// than a real one streams into the input. Every other round waits for the
// dump and sends it back; the others close while it is on its way. Under
// LeakSanitizer the rounds also show that nothing leaks.
TEST_F(WindowFaultsTest, AThousandPortRoundsWithTrafficFlowingLoseNothing) {
    constexpr int Rounds = 1000;
    Start(KorbaneTable());
    const TBytes Dump = DeviceDump();
    const TBytes Other = DumpOfLength(20, 0x43);
    std::atomic<long> ClockBytes{0};
    std::jthread Clock([&](std::stop_token Stop) {
        while (!Stop.stop_requested()) {
            if (mmtest::InjectInput(0, {TimingClock})) // refused while the input is closed
                ++ClockBytes;
            std::this_thread::sleep_for(100us);
        }
    });

    qsizetype Lost = 0;
    int Captured = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
        SCOPED_TRACE(Round);
        Pick(Form->MIDIInComboBox, 0);
        Pick(Form->MIDIOutComboBox, 0);
        ASSERT_EQ(Form->MidiIn1->OpenResult(), MMSYSERR_NOERROR);
        ASSERT_EQ(Form->MidiOut1->OpenResult(), MMSYSERR_NOERROR);
        ASSERT_TRUE(Form->RequestSysexDump->isEnabled());

        if (Round % 2 == 0) {
            SetCurrentDump(Other);
            ClickRequest();
            const bool Arrived = WaitForWindow([&] { return CurrentDump() != Other; });
            Lost += BytesLost(Dump, CurrentDump());
            ASSERT_TRUE(Arrived) << "no dump came";
            ++Captured;
            Form->SendToKorbaneClick(); // the device keeps it
        } else {
            ClickRequest();
        }

        Pick(Form->MIDIInComboBox, NoneRow(Form->MIDIInComboBox));
        Pick(Form->MIDIOutComboBox, NoneRow(Form->MIDIOutComboBox));
        ASSERT_EQ(Form->MidiIn1->CloseResult(), MMSYSERR_NOERROR) << "a buffer was not given back";
        ASSERT_EQ(Form->MidiOut1->CloseResult(), MMSYSERR_NOERROR);
        ASSERT_FALSE(mmtest::QueuedInputBuffers(0));
        Settle();
        mmtest::ClearSent();
    }
    Clock.request_stop();
    Clock.join();

    EXPECT_EQ(Lost, 0);
    EXPECT_GT(ClockBytes.load(), 0) << "no traffic flowed";
    std::printf("%d window port rounds, %d dumps captured whole, %lld bytes lost, "
                "%ld clock bytes sent\n",
                Rounds, Captured, static_cast<long long>(Lost), ClockBytes.load());
}

} // namespace
