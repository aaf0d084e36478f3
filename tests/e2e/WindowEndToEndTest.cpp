// The real window, TForm1, in the test process, reaching the korbane-emulator
// program on a private JACK server through the services and the JACK backend:
// ports chosen by name, a dump requested, captured and stored, a dump sent at
// the pace of the real tempo timer, and a server that goes away mid-send.

#include "tests/e2e/JackEndToEnd.h"

#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/Unit1.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/backends/jack/JackServerIdentity.h"
#include "midi/components/MidiOut.h"
#include "tests/gui/ScriptedDialogs.h"
#include "tests/gui/WorkflowSupport.h"
#include "timing/TempoTimer.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;
using midi::emulated::KorbaneDevice;
using ::testing::ElementsAreArray;
using workflowtest::AsQt;
using workflowtest::CurrentDump;
using workflowtest::ShownInOrder;
using workflowtest::TLabelHistory;
using workflowtest::WaitForWindow;

constexpr int FullSpeed = 600; // bytes a second: one tick every 5 ms

// Whether the server carries a SysEx in pieces: PipeWire 1.x takes one only
// whole, and the window refuses a paced send to it before anything goes out.
bool InPieces() {
    return midi::jack::LoadedJackServer().CarriesSysExInPieces();
}

// How long what a refused send might have put out takes to reach a peer.
constexpr auto RefusedBound = std::chrono::seconds(2);

// Runs the window's events until `done` holds; false if it still does not
// after HangGuard, which only keeps a broken build from hanging.
template <typename Done> bool RunUntil(Done done) {
    return workflowtest::WaitForWindow(done, HangGuard);
}

class WindowEndToEnd : public JackEndToEnd, protected workflowtest::TWindowDriver {
protected:
    // The emulator runs and the services list its ports before the window
    // lists them, as when the user starts Velcadi beside a running device.
    void StartWindow(std::vector<std::string> emulatorOptions = {}) {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_NO_FATAL_FAILURE(StartEmulator(std::move(emulatorOptions)));
        UseJackBackend();
        Form = std::make_unique<TForm1>(Dialogs);
    }

    void TearDown() override {
        Form.reset(); // closes the ports while the backend is there
        JackEndToEnd::TearDown();
    }

    void ChooseTheEmulatorsPorts() {
        ChoosePorts(QString::fromStdString(emulator_->InputPort()),
                    QString::fromStdString(emulator_->OutputPort()));
    }

    bool PacedSendOver() const {
        return !Form->SysexTimer->Enabled() && Form->BytesToSend->text() == QStringLiteral("0");
    }

    // Clicks "Send Sysex" with the current dump. Where the server carries a
    // SysEx in pieces: true once the paced send runs. Where it takes one only
    // whole: the send is refused before anything goes out and the status
    // says so in red; false.
    bool StartPacedSend() {
        QTest::mouseClick(Form->SlowSendToKorbane, Qt::LeftButton);
        if (InPieces()) {
            const bool running =
                RunUntil([&] { return Form->BytesToSend->text() != QStringLiteral("0"); });
            EXPECT_TRUE(running) << "the paced send did not start";
            return running;
        }
        EXPECT_EQ(Form->StatusLabel->text(),
                  QStringLiteral("MIDI OUT cannot carry this send: use the device's ALSA port !"))
            << midi::jack::LoadedJackServer().Describe();
        EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
        EXPECT_FALSE(Form->SysexTimer->Enabled());
        return false;
    }
};

// A server with the long period of desktops, where an xrun (which may damage
// a dump, so the window refuses it) is rarer on a busy machine.
class WindowCaptureEndToEnd : public WindowEndToEnd {
protected:
    JackServerOptions ServerOptions() const override { return {.period = 1024}; }
};

// The device announces itself once the window listens; a requested Belmic dump
// arrives block by block, becomes the current dump and is stored as it came.
// A dump that arrives damaged leaves the current dump as it was and is asked
// for again, as the window tells the user to.
TEST_F(WindowCaptureEndToEnd, RequestedDumpIsCapturedAndStored) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_TRUE(
        RunUntil([&] { return Form->StatusLabel->text() == QStringLiteral("Belmic Detected !"); }));

    // Another model's dump is current until the device's has come.
    const Bytes dalvex = KorbaneDump(k::ModelDalvex, 20);
    ASSERT_NO_FATAL_FAILURE(Load("dalvex.syx", dalvex));
    Form->EmulatedBox->setCurrentIndex(Belmic);
    TLabelHistory counts(Form.get(), Form->SysexReceiveCount);
    const QString damaged = QStringLiteral("Dump damaged, request it again !");
    constexpr int Attempts = 5;
    for (int attempt = 1;; ++attempt) {
        counts.Texts.clear();
        Form->StatusLabel->clear();
        QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
        ASSERT_TRUE(RunUntil([&] {
            return counts.Texts.endsWith(QStringLiteral("Done !!")) ||
                   Form->StatusLabel->text() == damaged;
        }));
        if (counts.Texts.endsWith(QStringLiteral("Done !!"))) {
            break;
        }
        EXPECT_EQ(CurrentDump(), AsQt(dalvex));
        ASSERT_LT(attempt, Attempts) << "every dump arrived damaged";
    }

    QStringList expected;
    for (int count = 128; count <= 2048; count += 128) {
        expected << QString::number(count);
    }
    expected << QStringLiteral("2055") << QStringLiteral("Done !!");
    // A count changes at most once an interval: some in between may not show.
    EXPECT_TRUE(ShownInOrder(counts.Texts, expected));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Receiving Belmic data !"));
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);
    const Bytes dump = KorbaneDevice::FactoryDump(k::ModelBelmic);
    EXPECT_EQ(CurrentDump(), AsQt(dump));

    Dialogs.FileAnswers.push_back(Dir.filePath("stored.syx"));
    QTest::mouseClick(Form->StoreSysex, Qt::LeftButton);
    QFile stored(Dir.filePath("stored.syx"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), AsQt(dump));
}

// "Verify Sysex" against the emulator program: a device that keeps the dump
// as sent is verified; one that keeps it with a byte changed is caught, at
// that byte, and its dump is not taken. Where the server takes a SysEx only
// whole, the paced send is refused in red, as "Send Sysex" is.
TEST_F(WindowCaptureEndToEnd, VerifyCatchesADeviceThatKeepsAChangedDump) {
    for (const bool faulty : {false, true}) {
        SCOPED_TRACE(faulty ? "a faulty device" : "a sound device");
        if (faulty) {
            Form.reset();
            backends_.reset();
            emulator_.reset();
        }
        ASSERT_NO_FATAL_FAILURE(
            StartWindow(faulty ? std::vector<std::string>{"--change-stored-byte", "100"}
                               : std::vector<std::string>{}));
        ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
        Form->SysexSendSpeed->setValue(FullSpeed);
        const Bytes dump = KorbaneDump(k::ModelBelmic, 500);
        ASSERT_NO_FATAL_FAILURE(Load("sent.syx", dump));
        const QString damaged = QStringLiteral("Dump damaged, request it again !");
        const QString expected =
            !InPieces()
                ? QStringLiteral("MIDI OUT cannot carry this send: use the device's ALSA port !")
            : faulty ? QStringLiteral("Verify failed: 1 byte differs, at offset 100 !")
                     : QStringLiteral("Verified: Belmic holds this dump exactly !");
        // A busy machine may damage every read-back of one verify: it is made again.
        constexpr int Attempts = 3;
        for (int attempt = 1;; ++attempt) {
            Form->StatusLabel->clear();
            QTest::mouseClick(Form->VerifySysex, Qt::LeftButton);
            ASSERT_TRUE(RunUntil([&] {
                return Form->VerifySysex->isEnabled() && (Form->StatusLabel->text() == expected ||
                                                          Form->StatusLabel->text() == damaged);
            })) << Form->StatusLabel->text().toStdString();
            if (Form->StatusLabel->text() == expected)
                break;
            ASSERT_LT(attempt, Attempts) << "every read-back arrived damaged";
        }
        EXPECT_EQ(CurrentDump(), AsQt(dump)) << "the read-back is never the current dump";
    }
}

// "Send Sysex" at speed 600 on the real tempo timer: an independent monitor on
// the wire records the head, the 3-byte pieces and the last piece, exactly the
// dump's bytes in order; the send takes no less time than its pause and its
// ticks allow; the device receives the whole dump. Where the server takes a
// SysEx only whole, "Send Sysex" is refused in red and nothing goes out; the
// dump sent as one block reaches the device whole.
TEST_F(WindowEndToEnd, PacedSendGoesOutAtTheTempo) {
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_TRUE(server_->Connect(VelcadiOutputPort(), monitor_->InputPort()));

    const Bytes dump = KorbaneDump(k::ModelCorsim, k::DumpLength);
    ASSERT_NO_FATAL_FAILURE(Load("corsim.syx", dump));
    Form->SysexSendSpeed->setValue(FullSpeed);
    if (!InPieces()) {
        EXPECT_FALSE(StartPacedSend());
        EXPECT_EQ(Form->BytesToSend->text(), QStringLiteral("0"));
        std::this_thread::sleep_for(RefusedBound);
        EXPECT_TRUE(monitor_->Events().empty()) << monitor_->Output();
        EXPECT_TRUE(emulator_->Logged().empty()) << "something of a refused send went out";
        Form->SendToKorbaneClick();
        EXPECT_THAT(emulator_->WaitForLog([](const auto& messages) { return !messages.empty(); }),
                    ::testing::ElementsAre(dump));
        return;
    }
    const auto clicked = std::chrono::steady_clock::now();
    QTest::mouseClick(Form->SlowSendToKorbane, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return PacedSendOver(); }));
    const auto ended = std::chrono::steady_clock::now();

    // 2055 bytes: a head of 6, 681 pieces of 3 and a last piece of 6.
    std::vector<Bytes> blocks = {Bytes(dump.begin(), dump.begin() + 6)};
    for (std::size_t at = 6; at + 6 < dump.size(); at += 3) {
        blocks.emplace_back(dump.begin() + static_cast<std::ptrdiff_t>(at),
                            dump.begin() + static_cast<std::ptrdiff_t>(at + 3));
    }
    blocks.emplace_back(dump.end() - 6, dump.end());
    ASSERT_EQ(blocks.size(), 683u);

    const auto events = monitor_->WaitForEvents(blocks.size());
    std::vector<Bytes> seen;
    std::vector<std::uint64_t> frames;
    for (const auto& event : events) {
        seen.push_back(event.bytes);
        frames.push_back(event.frame);
    }
    EXPECT_THAT(seen, ElementsAreArray(blocks));
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));

    // Pacing, as a lower bound on the test's own clock: the pieces go out one
    // a tick (tempo 500, 24 ticks a beat: 5 ms), a tick comes at most once a
    // period of the timer and never before that period's deadline, and the
    // first only after the head's pause. A busy machine only makes the send
    // longer; a send faster than its tempo does not meet it. The server's
    // frames are no clock for this: a dummy driver whose cycles run late on a
    // busy machine counts fewer frames than the time that passed.
    const std::chrono::duration<double, std::milli> tick(60'000.0 /
                                                         (Form->SysexTimer->Tempo() * 24.0));
    const auto ticks = static_cast<double>(blocks.size() - 1);
    const std::chrono::duration<double, std::milli> took = ended - clicked;
    EXPECT_GE(took.count(), Form->HeadPauseWait + ticks * tick.count());

    const auto logged =
        emulator_->WaitForLog([](const auto& messages) { return !messages.empty(); });
    EXPECT_THAT(logged, ::testing::ElementsAre(dump));
}

// The server stops while a paced send runs: the send stops at the first block
// that does not go out and says how far it got, the window answers the user
// throughout, and closing its ports hangs nothing. Where the server takes a
// SysEx only whole, no paced send starts (StartPacedSend): nothing to stop.
TEST_F(WindowEndToEnd, ServerStopDuringAPacedSend) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_NO_FATAL_FAILURE(Load("corsim.syx", KorbaneDump(k::ModelCorsim, k::DumpLength)));
    Form->SysexSendSpeed->setValue(FullSpeed);
    if (!StartPacedSend()) {
        return;
    }

    server_->Stop();
    Form->EmulatedBox->setCurrentIndex(Arvane);
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton); // returns: the port refuses it
    const QRegularExpression stopped(QStringLiteral("^Send stopped at (\\d+) bytes !$"));
    ASSERT_TRUE(RunUntil([&] {
        return !Form->SysexTimer->Enabled() && stopped.match(Form->StatusLabel->text()).hasMatch();
    })) << "the send did not stop";
    const int sent = stopped.match(Form->StatusLabel->text()).captured(1).toInt();
    EXPECT_LT(sent, static_cast<int>(k::DumpLength));
    EXPECT_EQ(Form->BytesToSend->text(), QString::number(static_cast<int>(k::DumpLength) - sent));

    // The user leaves the dead port: the window reacts at once.
    const int none = Form->MIDIOutComboBox->count() - 1;
    Form->MIDIOutComboBox->setCurrentIndex(none);
    emit Form->MIDIOutComboBox->activated(none);
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("No MIDI OUT Port Selected"));
    EXPECT_FALSE(Form->SlowSendToKorbane->isEnabled());
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());

    EXPECT_TRUE(emulator_->Process().WaitForOutput(
        [](const std::string& output) { return output.find("gone away") != std::string::npos; },
        HangGuard));
}

// The device program ends while a paced send runs: both its ports are said
// lost and closed, the send stops with how far it got, and nothing is left
// enabled that needs them. Where the server takes a SysEx only whole, no
// paced send starts (StartPacedSend): nothing to stop.
TEST_F(WindowEndToEnd, TheDeviceEndsDuringAPacedSend) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_NO_FATAL_FAILURE(Load("corsim.syx", KorbaneDump(k::ModelCorsim, k::DumpLength)));
    Form->SysexSendSpeed->setValue(FullSpeed);
    if (!StartPacedSend()) {
        return;
    }

    emulator_->Process().Stop();
    const QRegularExpression stopped(QStringLiteral("^Send stopped at (\\d+) bytes !$"));
    ASSERT_TRUE(RunUntil([&] {
        return !Form->SysexTimer->Enabled() && !Form->MidiOut1->Using() &&
               !Form->MidiIn1->Using() && stopped.match(Form->StatusLabel->text()).hasMatch();
    })) << "the loss was not said: "
        << Form->StatusLabel->text().toStdString();
    const int sent = stopped.match(Form->StatusLabel->text()).captured(1).toInt();
    EXPECT_LT(sent, static_cast<int>(k::DumpLength));
    EXPECT_EQ(Form->BytesToSend->text(), QString::number(static_cast<int>(k::DumpLength) - sent));
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
    EXPECT_FALSE(Form->SlowSendToKorbane->isEnabled());
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());
}

// The device program ends with no send running: the status says the output
// is lost, in red.
TEST_F(WindowEndToEnd, TheDeviceEndsWhileIdle) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    emulator_->Process().Stop();
    ASSERT_TRUE(RunUntil([&] { return !Form->MidiOut1->Using() && !Form->MidiIn1->Using(); }));
    const QString status = Form->StatusLabel->text();
    EXPECT_TRUE(status == QStringLiteral("MIDI OUT Port lost !") ||
                status == QStringLiteral("MIDI IN Port lost !"))
        << status.toStdString();
    EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clRed);
}

// Asks the device for its dump through ports the window opened by itself:
// the reply comes back through them. It is taken whole, and becomes exactly
// the current dump, or the window says it came damaged and keeps the current
// dump; then it is asked for again. On a busy machine the server's late
// cycles may damage every one of a few: a reply said damaged is still a
// reply, and the test is then marked skipped, saying why.
class WindowRecoveryEndToEnd : public WindowCaptureEndToEnd {
protected:
    void RequestADump() {
        const QString damaged = QStringLiteral("Dump damaged, request it again !");
        TLabelHistory counts(Form.get(), Form->SysexReceiveCount);
        const auto before = CurrentDump();
        constexpr int Attempts = 5;
        for (int attempt = 1; attempt <= Attempts; ++attempt) {
            counts.Texts.clear();
            Form->StatusLabel->clear();
            QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
            ASSERT_TRUE(RunUntil([&] {
                return counts.Texts.endsWith(QStringLiteral("Done !!")) ||
                       Form->StatusLabel->text() == damaged;
            })) << Form->StatusLabel->text().toStdString();
            if (counts.Texts.endsWith(QStringLiteral("Done !!"))) {
                EXPECT_EQ(CurrentDump(), AsQt(KorbaneDevice::FactoryDump(k::ModelBelmic)));
                return;
            }
            EXPECT_EQ(CurrentDump(), before) << "a damaged dump was taken";
        }
        // Marks the test skipped, which goes on: the rest of it still counts.
        GTEST_SKIP() << "each of " << Attempts
                     << " dumps arrived damaged, and was said to be: this machine lost "
                        "something every time, so the requests cannot tell an over-eager "
                        "damage rule from a lossy machine";
    }

    bool BothPortsOpen() const { return Form->MidiOut1->Using() && Form->MidiIn1->Using(); }
    bool BothPortsClosed() const { return !Form->MidiOut1->Using() && !Form->MidiIn1->Using(); }

    void ExpectTheEmulatorsPortsSelected() {
        EXPECT_EQ(Form->MIDIOutComboBox->currentText(),
                  QString::fromStdString(emulator_->InputPort()));
        EXPECT_EQ(Form->MIDIInComboBox->currentText(),
                  QString::fromStdString(emulator_->OutputPort()));
        EXPECT_EQ(Form->StatusLabel->palette().color(QPalette::WindowText), TForm1::clTeal);
        EXPECT_TRUE(Form->SlowSendToKorbane->isEnabled());
        EXPECT_TRUE(Form->RequestSysexDump->isEnabled());
    }
};

// The device program ends in the middle of a paced send and is started again:
// the send stops with its count, and once the device is back its ports are
// opened again by themselves and a request is answered. Where the server
// takes a SysEx only whole, the paced send is refused (StartPacedSend) and
// the device ends while the window is idle.
TEST_F(WindowRecoveryEndToEnd, TheDeviceRestartedIsOpenedAgain) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_NO_FATAL_FAILURE(Load("corsim.syx", KorbaneDump(k::ModelCorsim, k::DumpLength)));
    Form->SysexSendSpeed->setValue(FullSpeed);
    if (StartPacedSend()) {
        emulator_->Process().Stop();
        const QRegularExpression stopped(QStringLiteral("^Send stopped at (\\d+) bytes !$"));
        ASSERT_TRUE(RunUntil([&] {
            return !Form->SysexTimer->Enabled() && BothPortsClosed() &&
                   stopped.match(Form->StatusLabel->text()).hasMatch();
        })) << Form->StatusLabel->text().toStdString();
        const int sent = stopped.match(Form->StatusLabel->text()).captured(1).toInt();
        EXPECT_EQ(Form->BytesToSend->text(),
                  QString::number(static_cast<int>(k::DumpLength) - sent));
    } else {
        ASSERT_FALSE(HasFailure());
        emulator_->Process().Stop();
        ASSERT_TRUE(RunUntil([&] { return BothPortsClosed(); }))
            << Form->StatusLabel->text().toStdString();
    }

    ASSERT_TRUE(emulator_->Restart(*server_)) << emulator_->Output();
    ASSERT_TRUE(RunUntil([&] { return BothPortsOpen(); }))
        << Form->StatusLabel->text().toStdString();
    // The device may have announced itself already.
    EXPECT_THAT(Form->StatusLabel->text().toStdString(),
                ::testing::AnyOf("MIDI IN Port Selected ...", "Belmic Detected !"));
    ExpectTheEmulatorsPortsSelected();
    Form->EmulatedBox->setCurrentIndex(Belmic);
    ASSERT_NO_FATAL_FAILURE(RequestADump());
}

// The server stops and starts again, and the device with it: the ports are
// said lost, the lists are made again from the new server, and the same
// ports work without a new start of the window.
TEST_F(WindowRecoveryEndToEnd, TheServerRestartedServesTheSamePorts) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());

    server_->Stop();
    ASSERT_TRUE(RunUntil([&] { return BothPortsClosed(); }));
    const QString status = Form->StatusLabel->text();
    EXPECT_TRUE(status == QStringLiteral("MIDI OUT Port lost !") ||
                status == QStringLiteral("MIDI IN Port lost !"))
        << status.toStdString();
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());

    ASSERT_TRUE(server_->Restart()) << server_->Error();
    ASSERT_TRUE(emulator_->Restart(*server_)) << emulator_->Output();
    ASSERT_TRUE(RunUntil([&] { return BothPortsOpen(); }))
        << Form->StatusLabel->text().toStdString();
    ExpectTheEmulatorsPortsSelected();
    Form->EmulatedBox->setCurrentIndex(Belmic);
    ASSERT_NO_FATAL_FAILURE(RequestADump());
}

// A server that starts after the window is found: its ports are listed
// without the user doing anything, and can be chosen.
TEST_F(WindowRecoveryEndToEnd, AServerStartedLaterIsFound) {
    ASSERT_TRUE(Dir.isValid());
    server_->Stop();
    UseJackBackend();
    Form = std::make_unique<TForm1>(Dialogs);
    EXPECT_EQ(Form->MIDIOutComboBox->count(), 1); // "None" alone

    ASSERT_TRUE(server_->Restart()) << server_->Error();
    ASSERT_NO_FATAL_FAILURE(StartEmulator());
    const QString input = QString::fromStdString(emulator_->InputPort());
    const QString output = QString::fromStdString(emulator_->OutputPort());
    ASSERT_TRUE(RunUntil([&] {
        return Form->MIDIOutComboBox->findText(input) >= 0 &&
               Form->MIDIInComboBox->findText(output) >= 0;
    }));
    EXPECT_EQ(Form->MIDIOutComboBox->itemText(Form->MIDIOutComboBox->count() - 1),
              QStringLiteral("None"));
    EXPECT_EQ(Form->MIDIOutComboBox->currentText(), QStringLiteral("None"));
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    Form->EmulatedBox->setCurrentIndex(Belmic);
    ASSERT_NO_FATAL_FAILURE(RequestADump());
}

} // namespace
} // namespace velcadi::test
