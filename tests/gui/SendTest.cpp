// Sending the current dump: the paced send on a hand-driven tempo timer, the
// fast send, and a dump that goes to the device and comes back.

#include "tests/gui/WorkflowSupport.h"

#include "app/CompareView.h"
#include "app/DeviceModel.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/testing/TimerSeams.h"
#include "timing/TempoTimer.h"

#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

using namespace velcadi;
using namespace velcadi::workflowtest;
namespace k = velcadi::korbane;

TBytes Raw(std::initializer_list<int> Values) {
    TBytes Result;
    for (int V : Values)
        Result.append(static_cast<char>(V));
    return Result;
}

// n blocks of Size.
std::vector<int> Repeat(int Size, int Count) {
    return std::vector<int>(Count, Size);
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> Parts) {
    std::vector<int> Result;
    for (const auto& Part : Parts)
        Result.insert(Result.end(), Part.begin(), Part.end());
    return Result;
}

class SendTest : public WorkflowTest {
protected:
    // The ports of the window's first output and input, no device behind them.
    void StartWithPlainPorts() {
        Start({.outputs = Ports("Out", 1), .inputs = Ports("In", 1)});
        OpenBothPorts();
    }

    // Fires the tempo timer's event once, the clock moving on by its period.
    void Fire() {
        const std::vector<mmtest::TimerEvent> Events = mmtest::LiveTimerEvents();
        ASSERT_EQ(Events.size(), 1u);
        Clock.Advance(static_cast<DWORD>(Form->SysexTimer->Resolution()));
        ASSERT_TRUE(mmtest::FireTimer(Events.front().id));
    }
    // Fires until Steps steps of the paced send have run.
    void Step(int Steps = 1) {
        for (int I = 0; I < Steps; ++I) {
            const int Before = Form->SysexTimer->Tag;
            for (int Fires = 0; Form->SysexTimer->Tag == Before && Form->SysexTimer->Enabled();
                 ++Fires) {
                ASSERT_LT(Fires, 1000) << "no tick came";
                Fire();
            }
        }
    }
    // Fires until the paced send has stopped the timer, then shows what it posted.
    void RunPacedSend() {
        for (int Fires = 0; Form->SysexTimer->Enabled(); ++Fires) {
            ASSERT_LT(Fires, 100000) << "the send did not end";
            Fire();
        }
        QCoreApplication::sendPostedEvents();
        ShowCounts(Form.get());
    }
    void ClickSend() { QTest::mouseClick(Form->SlowSendToKorbane, Qt::LeftButton); }

    mmtest::ManualTimers Timers;
    mmtest::ManualClock Clock{1000};
};

// A head of 6, blocks of 3 and a last block of 4 to 6; dumps too short for
// that go out whole, and what the port would drop is not sent at all.
TEST_F(SendTest, ADumpGoesOutInTheseBlocks) {
    StartWithPlainPorts();
    struct TCase {
        TBytes Dump;
        std::vector<int> Blocks;
    };
    const TCase Cases[] = {
        {DumpOfLength(13), {6, 3, 4}},
        {DumpOfLength(14), {6, 3, 5}},
        {DumpOfLength(15), {6, 3, 6}},
        {DumpOfLength(16), {6, 3, 3, 4}},
        {DumpOfLength(100), Concat({{6}, Repeat(3, 30), {4}})},
        {DumpOfLength(12), {12}},
        {DumpOfLength(8), {8}},
        {DumpOfLength(7), {7}},
        {Raw({0xF0, 0x01, 0xF7}), {3}},
        {Raw({0xF0, 0xF7}), {}},
        {Raw({0xF7}), {}},
        {TBytes(), {}}, // no end anywhere: no dump
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Dump.size());
        SetCurrentDump(Case.Dump);
        mmtest::ClearSent();

        ClickSend();
        RunPacedSend();

        const std::vector<TBytes> Sent = LongBlocksSentTo(0);
        EXPECT_EQ(Sizes(Sent), Case.Blocks);
        if (!Case.Blocks.empty()) {
            EXPECT_EQ(Joined(Sent), Case.Dump);
        }
        EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("0"));
        EXPECT_EQ(Form->SysexTimer->Tag, 0);
    }
}

// However often the ticks tell it, the count of bytes left changes at most
// once an interval of the services' clock (here driven by hand, a tick every
// 30 ms at speed 100), and ends on the last: 0 once the send is over.
TEST_F(SendTest, ACountChangesAtMostOnceAnInterval) {
    StartWithPlainPorts();
    TPacedCaption* Left = CountOf(Form.get(), Form->BytesToSend);
    ASSERT_NE(Left, nullptr);
    Left->SetInterval(TPacedCaption::DefaultInterval);
    const auto Interval = static_cast<DWORD>(TPacedCaption::DefaultInterval.count());
    struct TChange {
        DWORD at;
        QString text;
    };
    std::vector<TChange> Changes;
    QObject::connect(Left, &TPacedCaption::Shown, Form.get(), [&](const QString& Text) {
        Changes.push_back({Clock.Now(), Text});
    });
    SetCurrentDump(DumpOfLength(300));

    ClickSend();
    const DWORD Started = Clock.Now();
    int Ticks = 0;
    while (Form->SysexTimer->Enabled()) {
        ASSERT_NO_FATAL_FAILURE(Step());
        ++Ticks;
        QCoreApplication::sendPostedEvents(); // the window handles each tick's count
    }
    const DWORD Took = Clock.Now() - Started;
    // The last count may wait for its interval's end, on the window's timer.
    ShowCounts(Form.get());

    ASSERT_FALSE(Changes.empty());
    EXPECT_EQ(Changes.back().text, QStringLiteral("0"));
    EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("0"));
    EXPECT_LE(Changes.size(), Took / Interval + 2) << Ticks << " ticks";
    // Every change but the last came an interval or more after the one before.
    for (std::size_t I = 1; I + 1 < Changes.size(); ++I)
        EXPECT_GE(Changes[I].at - Changes[I - 1].at, Interval) << Changes[I].text.toStdString();
}

TEST_F(SendTest, TheFastSendHandsTheWholeDumpOverAsOneBlock) {
    StartWithPlainPorts();
    const TBytes Dump = DumpOfLength(300);
    SetCurrentDump(Dump + Raw({0x01, 0x02, 0xF7}));
    Form->SendToKorbaneClick();
    EXPECT_EQ(LongBlocksSentTo(0), std::vector<TBytes>{Dump});
    EXPECT_FALSE(Form->SysexTimer->Enabled());
}

// A device unplugged in the middle of a send: the paced send stops at the
// first block the port refuses, the count stays at the bytes still to go and
// the status line says, in red, how many went. A fast send that is refused
// says so too.
TEST_F(SendTest, ASendStopsAtTheFirstBlockThatDoesNotGoOut) {
    Start({.outputs = {{.name = "Unplugged", .refuseAfter = 5}}, .inputs = Ports("In", 1)});
    OpenBothPorts();
    const TBytes Dump = DumpOfLength(100);
    SetCurrentDump(Dump);

    ClickSend();
    RunPacedSend();
    EXPECT_EQ(Sizes(LongBlocksSentTo(0)), (std::vector<int>{6, 3, 3, 3, 3}));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 18 bytes !"));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
    EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("82"));

    // The send has ended: the next one starts, and stops at its head.
    Form->StatusLabel->clear();
    ClickSend();
    EXPECT_FALSE(Form->SysexTimer->Enabled());
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 0 bytes !"));
    EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("100"));

    Form->StatusLabel->clear();
    Form->SendToKorbaneClick();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 0 bytes !"));
    EXPECT_EQ(LongBlocksSentTo(0).size(), 5u);
}

// "None" for MIDI OUT, or Escape, stops a paced send before its next block,
// in the head pause too: the count stays at the bytes still to go and the
// status says how many went. The next send runs whole.
TEST_F(SendTest, NoneOrEscapeStopsAPacedSend) {
    StartWithPlainPorts();
    const TBytes Dump = DumpOfLength(40);
    SetCurrentDump(Dump);
    for (const bool Escape : {false, true}) {
        SCOPED_TRACE(Escape ? "Escape" : "None");
        const auto Stop = [&] {
            if (Escape) {
                QKeyEvent Key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(Form.get(), &Key);
            } else {
                Pick(Form->MIDIOutComboBox, Form->MidiOut1->NumDevs());
            }
        };
        const auto ExpectStoppedAt = [&](int Sent) {
            EXPECT_EQ(Form->StatusLabel->text(),
                      QStringLiteral("Send stopped at %1 bytes !").arg(Sent));
            EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
            EXPECT_EQ(Form->BytesToSend->text(), QString::number(Dump.size() - Sent));
            EXPECT_EQ(Joined(LongBlocksSentTo(0)), Dump.left(Sent));
        };

        Pick(Form->MIDIOutComboBox, 0);
        mmtest::ClearSent();
        ClickSend();
        Step(2);
        Stop();
        RunPacedSend();
        ExpectStoppedAt(12);

        Pick(Form->MIDIOutComboBox, 0);
        mmtest::ClearSent();
        QTimer::singleShot(0, Form.get(), Stop);
        ClickSend();
        EXPECT_FALSE(Form->SysexTimer->Enabled());
        ExpectStoppedAt(6);

        Pick(Form->MIDIOutComboBox, 0);
        mmtest::ClearSent();
        ClickSend();
        RunPacedSend();
        EXPECT_EQ(Joined(LongBlocksSentTo(0)), Dump);
        EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("0"));
    }
}

// A request that no block answers within the wait says so in red; every block
// of the reply starts the wait again, and a capture whose wait ran out is
// dropped: its later blocks complete nothing.
TEST_F(SendTest, ARequestNobodyAnswersSaysSoAndDropsItsCapture) {
    StartWithPlainPorts();
    Form->EmulatedBox->setCurrentIndex(Dalvex);
    Form->ReplyWait = 1;
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ReplyTimer->isActive(); }, 10'000));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("No reply from Dalvex !"));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);

    const TBytes Before = CurrentDump();
    const TBytes Dump = DumpOfLength(300, 0x45);
    Form->ReplyWait = 60'000; // only the test ends this wait
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    ASSERT_EQ(Form->ReplyTimer->interval(), 60'000);
    Form->ReplyWait = 50'000;
    Receive(Dump.left(128));
    EXPECT_EQ(Form->ReplyTimer->interval(), 50'000) << "the block restarted the wait";
    EXPECT_TRUE(Form->ReplyTimer->isActive());

    // A reply that began and was cut off is damage, as velcadi-cli says too.
    Form->ReplyTimer->stop();
    Form->ReplyTimerTimer();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Dump damaged, request it again !"));
    Receive(Dump.mid(128, 128));
    Receive(Dump.mid(256));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Dump damaged, request it again !"));
    EXPECT_NE(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(Form->MidiIn1->Tag, -1);
    EXPECT_EQ(CurrentDump(), Before);

    // The next dump is taken as ever.
    Receive(Dump.left(128));
    Receive(Dump.mid(128, 128));
    Receive(Dump.mid(256));
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), Dump);
}

// A port that vanishes is closed and said in red, with the buttons off as for
// a port that is not ready; a paced send to it stops where it was, and how
// far it got stays shown.
TEST_F(SendTest, APortThatVanishesIsSaidAndStopsTheSend) {
    StartWithPlainPorts();
    EXPECT_TRUE(Form->PortWatch->isActive());
    Form->PortWatchTimer();
    EXPECT_TRUE(Form->MidiIn1->Using() && Form->MidiOut1->Using()) << "both are still there";
    ASSERT_TRUE(mmtest::VanishInput(0));
    Form->PortWatchTimer();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI IN Port lost !"));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
    EXPECT_FALSE(Form->MidiIn1->Using());
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());
    EXPECT_TRUE(Form->SlowSendToKorbane->isEnabled());

    const TBytes Dump = DumpOfLength(40);
    SetCurrentDump(Dump);
    ClickSend();
    Step(2);
    ASSERT_TRUE(mmtest::VanishOutput(0));
    Form->PortWatchTimer();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("MIDI OUT Port lost !"));
    EXPECT_FALSE(Form->MidiOut1->Using());
    EXPECT_FALSE(Form->SendToKorbane->isEnabled());
    EXPECT_FALSE(Form->SlowSendToKorbane->isEnabled());
    RunPacedSend();
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 12 bytes !"));
    EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("28"));
    EXPECT_EQ(Joined(LongBlocksSentTo(0)), Dump.left(12));
}

// An output that has refused a block has gone: the watch closes it, and the
// send's own status stays.
TEST_F(SendTest, AnOutputThatRefusedABlockIsLost) {
    Start({.outputs = {{.name = "Unplugged", .refuseAfter = 5}}, .inputs = Ports("In", 1)});
    OpenBothPorts();
    SetCurrentDump(DumpOfLength(100));
    ClickSend();
    Form->PortWatchTimer();
    EXPECT_TRUE(Form->MidiOut1->Using()) << "nothing refused yet";
    RunPacedSend();
    Form->PortWatchTimer();
    EXPECT_FALSE(Form->MidiOut1->Using());
    EXPECT_FALSE(Form->SlowSendToKorbane->isEnabled());
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Send stopped at 18 bytes !"));
}

TEST_F(SendTest, TheSpeedSetsTheTempoAndNeverZero) {
    StartWithPlainPorts();
    const std::pair<int, int> Cases[] = {{1, 1}, {2, 1}, {6, 5}, {100, 83}, {1000, 833}};
    for (const auto& [Speed, Tempo] : Cases) {
        SCOPED_TRACE(Speed);
        Form->SysexSendSpeed->setValue(Speed);
        EXPECT_EQ(Form->SysexTimer->Tempo(), Tempo);
    }
}

// The head goes out, the window keeps handling events through the pause,
// and only then does the tempo timer run. A click on "Send Sysex" meanwhile,
// or while the blocks go out, changes nothing.
TEST_F(SendTest, ASecondClickWhileASendRunsIsIgnored) {
    StartWithPlainPorts();
    const TBytes Dump = DumpOfLength(40);
    SetCurrentDump(Dump);

    bool RanInThePause = false;
    QTimer::singleShot(0, Form.get(), [&] {
        RanInThePause = true;
        EXPECT_EQ(Sizes(LongBlocksSentTo(0)), std::vector<int>{6});
        EXPECT_FALSE(Form->SysexTimer->Enabled());
        ClickSend();
    });
    ClickSend();
    EXPECT_TRUE(RanInThePause);
    EXPECT_EQ(Sizes(LongBlocksSentTo(0)), std::vector<int>{6});
    EXPECT_TRUE(Form->SysexTimer->Enabled());

    Step();
    ClickSend();
    EXPECT_EQ(Sizes(LongBlocksSentTo(0)), (std::vector<int>{6, 3}));
    RunPacedSend();
    EXPECT_EQ(Joined(LongBlocksSentTo(0)), Dump);

    // Once it has ended, the next click sends again.
    mmtest::ClearSent();
    ClickSend();
    RunPacedSend();
    EXPECT_EQ(Joined(LongBlocksSentTo(0)), Dump);
}

// A request between two blocks of a paced send would cut the dump on the
// wire: the button is off from the click to the send's end (its head pause
// too), and a request made meanwhile by other means sends nothing.
TEST_F(SendTest, NoRequestGoesOutInsideAPacedSend) {
    StartWithPlainPorts();
    const TBytes Dump = DumpOfLength(40);
    SetCurrentDump(Dump);
    ASSERT_TRUE(Form->RequestSysexDump->isEnabled());

    bool RanInThePause = false;
    QTimer::singleShot(0, Form.get(), [&] {
        RanInThePause = true;
        EXPECT_FALSE(Form->RequestSysexDump->isEnabled()) << "in the head pause";
        Form->RequestSysexDumpClick();
    });
    ClickSend();
    ASSERT_TRUE(RanInThePause);
    Step(2);
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());
    Form->RequestSysexDumpClick();
    EXPECT_FALSE(Form->ReplyTimer->isActive());
    RunPacedSend();
    EXPECT_EQ(Joined(LongBlocksSentTo(0)), Dump) << "nothing went out between its blocks";
    EXPECT_TRUE(Form->RequestSysexDump->isEnabled()) << "once the send has ended";

    // A send stopped in its pause gives the button back too.
    QTimer::singleShot(0, Form.get(), [&] { Form->StopPacedSend(); });
    ClickSend();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(Form->RequestSysexDump->isEnabled());
}

// Only the reply's own blocks start a request's wait again: another maker's
// messages, the family's other messages and another model's dump do not, so
// a chatty input cannot hold the wait open.
TEST_F(SendTest, OnlyTheReplyKeepsARequestWaiting) {
    StartWithPlainPorts();
    Form->EmulatedBox->setCurrentIndex(Dalvex);
    Form->ReplyWait = 60'000; // only the test ends this wait
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    Form->ReplyWait = 50'000;
    Receive(Raw({0xF0, 0x41, 0x10, 0x42, 0x45, 0x02, 0x01, 0xF7}));
    Receive(Raw({0xF0, 0x00, 0x00, 0x7E, 0x45, 0x0F, 0xF7}));
    Receive(DumpOfLength(300, 0x44));
    EXPECT_EQ(Form->ReplyTimer->interval(), 60'000) << "traffic beside the reply restarted it";
    ASSERT_TRUE(Form->ReplyTimer->isActive()) << "another model's dump ended the wait";

    const TBytes Reply = DumpOfLength(300, 0x45);
    Receive(Reply.left(128));
    EXPECT_EQ(Form->ReplyTimer->interval(), 50'000);
    Receive(Reply.mid(128));
    EXPECT_FALSE(Form->ReplyTimer->isActive());
    EXPECT_EQ(CurrentDump(), Reply);
}

// "Verify Sysex" sends the current dump paced, asks for the device's and
// says whether the device holds exactly it; the read-back never becomes the
// current dump, and "Compare..." can show it beside the current one.
TEST_F(SendTest, VerifySaysWhetherTheDeviceHoldsExactlyTheDump) {
    Start(KorbaneTable());
    OpenBothPorts();
    Settle();
    ASSERT_TRUE(Form->VerifySysex->isEnabled());
    const TBytes Dump = DumpOfLength(300, 0x43, 4);
    SetCurrentDump(Dump);
    Form->EmulatedBox->setCurrentIndex(Belmic);
    QTest::mouseClick(Form->VerifySysex, Qt::LeftButton);
    EXPECT_FALSE(Form->VerifySysex->isEnabled()) << "while it runs";
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());
    RunPacedSend();
    Settle();
    EXPECT_EQ(Form->StatusLabel->text(),
              QStringLiteral("Verified: Belmic holds this dump exactly !"));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clTeal);
    EXPECT_TRUE(Form->VerifySysex->isEnabled());
    EXPECT_EQ(CurrentDump(), Dump);

    emit Form->CompareSysex->menu()->aboutToShow();
    ASSERT_TRUE(Form->CompareWithReadBackAction->isEnabled());
    Form->CompareWithReadBackAction->trigger();
    auto* View = Form->findChild<TCompareView*>();
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(View->summary->text(), QStringLiteral("The dumps are the same."));
    View->close();
}

// A read-back that differs is said in red with where and how much, and is not
// taken; a damaged one is asked for again, and after three says so.
TEST_F(SendTest, VerifySaysWhereTheReadBackDiffersAndAsksAgainWhenDamaged) {
    StartWithPlainPorts();
    const TBytes Dump = DumpOfLength(300, 0x43, 4);
    SetCurrentDump(Dump);
    Form->EmulatedBox->setCurrentIndex(Belmic);
    const TBytes Request = Raw({0xF0, 0x00, 0x00, 0x7E, 0x43, 0x01, 0xF7});
    const auto requests = [&] {
        const std::vector<TBytes> Sent = LongBlocksSentTo(0);
        return std::count(Sent.begin(), Sent.end(), Request);
    };
    const auto verify = [&] {
        mmtest::ClearSent();
        QTest::mouseClick(Form->VerifySysex, Qt::LeftButton);
        RunPacedSend();
        ASSERT_EQ(requests(), 1) << "the read-back is asked for once the send has ended";
    };

    ASSERT_NO_FATAL_FAILURE(verify());
    TBytes Changed = Dump;
    Changed[100] = 0x7F;
    Changed[200] = 0x7F;
    Receive(Changed);
    EXPECT_EQ(Form->StatusLabel->text(),
              QStringLiteral("Verify failed: 2 bytes differ, the first at offset 100 !"));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
    EXPECT_EQ(CurrentDump(), Dump) << "the device's dump is not taken for the current one";

    ASSERT_NO_FATAL_FAILURE(verify());
    for (int Attempt = 1; Attempt <= 3; ++Attempt) {
        ASSERT_TRUE(mmtest::InjectDamage(0));
        Receive(Dump);
        EXPECT_EQ(requests(), std::min(Attempt + 1, 3)) << "attempt " << Attempt;
    }
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Dump damaged, request it again !"));
    EXPECT_EQ(CurrentDump(), Dump);
    EXPECT_TRUE(Form->VerifySysex->isEnabled());
}

TEST_F(SendTest, ASendGoesOnWithTheDumpItStartedWith) {
    StartWithPlainPorts();
    const TBytes Started = DumpOfLength(60, 0x43, 1);
    SetCurrentDump(Started);
    ClickSend();
    Step(3);

    // A file load and a finished capture both replace the current dump meanwhile.
    OpenThroughTheWindow(QStringLiteral("loaded.syx"), DumpOfLength(80, 0x44, 2));
    const TBytes Captured = DumpOfLength(50, 0x45, 3);
    ASSERT_TRUE(mmtest::InjectInput(
        0, std::span(reinterpret_cast<const std::uint8_t*>(Captured.data()), Captured.size())));
    Settle();
    EXPECT_EQ(CurrentDump(), Captured);

    RunPacedSend();
    EXPECT_EQ(Joined(LongBlocksSentTo(0)), Started);
}

// Request, capture, save; load another dump, send it paced; request again.
TEST_F(SendTest, ADumpGoesToTheDeviceAndComesBack) {
    Start(KorbaneTable());
    OpenBothPorts();
    const TBytes DeviceDump = Bytes(midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic));
    // Something else is the current dump until the device's arrives.
    OpenThroughTheWindow(QStringLiteral("small.syx"), DumpOfLength(20, 0x45));
    ASSERT_EQ(Form->EmulatedBox->currentIndex(), Dalvex);
    Form->EmulatedBox->setCurrentIndex(Belmic);

    TLabelHistory Received(Form.get(), Form->SysexReceiveCount);
    mmtest::ClearSent();
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    EXPECT_EQ(LongBlocksSentTo(0),
              std::vector<TBytes>{Raw({0xF0, 0x00, 0x00, 0x7E, 0x43, 0x01, 0xF7})});
    Settle();

    QStringList Counts;
    for (int Count = 128; Count <= 2048; Count += 128)
        Counts.append(QString::number(Count));
    Counts << QStringLiteral("2055") << QStringLiteral("Done !!");
    // The blocks came faster than the window took them: it shows the last.
    EXPECT_TRUE(ShownInOrder(Received.Texts, Counts));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Receiving Belmic data !"));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), QColor(0, 128, 128))
        << "the receive handler leaves the colour as the port change set it";
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);
    EXPECT_EQ(Form->MidiIn1->Tag, -1);
    EXPECT_FALSE(Form->ReplyTimer->isActive()) << "the reply has ended the wait";
    EXPECT_EQ(StoreThroughTheWindow(QStringLiteral("device.syx")), DeviceDump);

    // Another dump, from a file, sent paced.
    TBytes Edited = DeviceDump;
    for (int I = 6; I < Edited.size() - 1; I += 5)
        Edited[I] = static_cast<char>(0x7F - Edited[I]);
    OpenThroughTheWindow(QStringLiteral("edited.syx"), Edited);
    TLabelHistory Left(Form.get(), Form->BytesToSend);
    mmtest::ClearSent();
    ClickSend();
    EXPECT_EQ(Sizes(LongBlocksSentTo(0)), std::vector<int>{6});
    RunPacedSend();

    const std::vector<TBytes> Sent = LongBlocksSentTo(0);
    EXPECT_EQ(Sizes(Sent), Concat({{6}, Repeat(3, 681), {6}}));
    EXPECT_EQ(Joined(Sent), Edited);
    QStringList Remaining;
    for (int Count = 2046; Count >= 6; Count -= 3)
        Remaining.append(QString::number(Count));
    Remaining << QStringLiteral("0");
    EXPECT_TRUE(ShownInOrder(Left.Texts, Remaining));

    // The device kept it.
    SetCurrentDump(DumpOfLength(20, 0x45));
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    Settle();
    EXPECT_EQ(Form->SysexReceiveCount->text(), QStringLiteral("Done !!"));
    EXPECT_EQ(CurrentDump(), Edited);
}

TEST_F(SendTest, TheRequestNamesTheSelectedModel) {
    StartWithPlainPorts();
    const std::pair<int, int> Cases[] = {{Arvane, 0x42}, {Dalvex, 0x45}, {-1, 0x41}};
    for (const auto& [Row, Identifier] : Cases) {
        SCOPED_TRACE(Row);
        mmtest::ClearSent();
        Form->EmulatedBox->setCurrentIndex(Row);
        QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
        EXPECT_EQ(LongBlocksSentTo(0),
                  std::vector<TBytes>{Raw({0xF0, 0x00, 0x00, 0x7E, Identifier, 0x01, 0xF7})});
    }
}

} // namespace
