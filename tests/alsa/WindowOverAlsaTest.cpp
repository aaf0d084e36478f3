// The real window, TForm1, in the test process (offscreen), reaching the
// korbane-emulator program through the kernel's ALSA sequencer: ports chosen
// by name, a dump requested, captured and stored, a dump sent paced on the
// real tempo timer.

#include "tests/alsa/AlsaEndToEnd.h"

#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/Unit1.h"
#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "tests/gui/ScriptedDialogs.h"
#include "tests/gui/WorkflowSupport.h"
#include "timing/TempoTimer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>

#include <thread>

namespace velcadi::test {
namespace {

namespace k = velcadi::korbane;
using midi::emulated::KorbaneDevice;
using workflowtest::TLabelHistory;

constexpr int FullSpeed = 600; // bytes a second: one tick every 5 ms
constexpr auto EventPause = std::chrono::milliseconds(2);

QByteArray AsQt(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

Bytes CurrentDump() {
    std::lock_guard lock(SendBufferMutex);
    return Bytes(SendBuffer, SendBuffer + DumpLength(SendBuffer));
}

// Runs the window's events until `done` holds; false if it still does not
// after HangGuard, which only keeps a broken build from hanging.
template <typename Done> bool RunUntil(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + HangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(EventPause);
    }
    return true;
}

class WindowOverAlsa : public AlsaEndToEnd {
protected:
    // The emulator runs and the services list its ports before the window
    // lists them, as when the user starts Velcadi beside a running device.
    void StartWindow() {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NO_FATAL_FAILURE(StartEmulator());
        UseAlsaBackend();
        form_ = std::make_unique<TForm1>(dialogs_);
    }

    void TearDown() override {
        form_.reset(); // closes the ports while the backend is there
        AlsaEndToEnd::TearDown();
    }

    // The user picks the row that shows `name`.
    static void Pick(QComboBox* box, const QString& name) {
        const int row = box->findText(name);
        ASSERT_GE(row, 0) << name.toStdString() << " is not listed";
        box->setCurrentIndex(row);
        emit box->activated(row);
    }

    void ChooseTheEmulatorsPorts() {
        Pick(form_->MIDIOutComboBox, QString::fromStdString(emulator_->InputPort()));
        EXPECT_EQ(form_->StatusLabel->text(), QStringLiteral("MIDI OUT Port Selected ..."));
        Pick(form_->MIDIInComboBox, QString::fromStdString(emulator_->OutputPort()));
        EXPECT_EQ(form_->StatusLabel->text(), QStringLiteral("MIDI IN Port Selected ..."));
        ASSERT_TRUE(form_->RequestSysexDump->isEnabled());
        ASSERT_TRUE(form_->SlowSendToKorbane->isEnabled());
    }

    void OpenThroughTheWindow(const QString& name, const Bytes& content) {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(AsQt(content));
        file.close();
        dialogs_.FileAnswers.push_back(file.fileName());
        QTest::mouseClick(form_->OpenSysex, Qt::LeftButton);
        ASSERT_TRUE(dialogs_.Messages.empty());
        ASSERT_EQ(CurrentDump(), content);
    }

    QTemporaryDir dir_;
    TScriptedDialogs dialogs_;
    std::unique_ptr<TForm1> form_;
};

// The device announces itself once the window listens; a requested Belmic dump
// arrives block by block, becomes the current dump and is stored as it came.
TEST_F(WindowOverAlsa, RequestedDumpIsCapturedAndStored) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_TRUE(RunUntil(
        [&] { return form_->StatusLabel->text() == QStringLiteral("Belmic Detected !"); }));

    // Another model's dump is current until the device's has come.
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheWindow("dalvex.syx", KorbaneDump(k::ModelDalvex, 20)));
    form_->EmulatedBox->setCurrentIndex(Belmic);
    TLabelHistory counts(form_.get(), form_->SysexReceiveCount);
    QTest::mouseClick(form_->RequestSysexDump, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return counts.Texts.endsWith(QStringLiteral("Done !!")); }));

    QStringList expected;
    for (int count = 128; count <= 2048; count += 128) {
        expected << QString::number(count);
    }
    expected << QStringLiteral("2055") << QStringLiteral("Done !!");
    EXPECT_EQ(counts.Texts, expected);
    EXPECT_EQ(form_->StatusLabel->text(), QStringLiteral("Receiving Belmic data !"));
    const Bytes dump = KorbaneDevice::FactoryDump(k::ModelBelmic);
    EXPECT_EQ(CurrentDump(), dump);

    dialogs_.FileAnswers.push_back(dir_.filePath("stored.syx"));
    QTest::mouseClick(form_->StoreSysex, Qt::LeftButton);
    QFile stored(dir_.filePath("stored.syx"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), AsQt(dump));
}

// "Send Sysex" at full speed on the real tempo timer: the count runs down to
// 0 and the device receives the whole dump, once.
TEST_F(WindowOverAlsa, PacedSendArrivesWhole) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    const Bytes dump = KorbaneDump(k::ModelCorsim, k::DumpLength);
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheWindow("corsim.syx", dump));
    form_->SysexSendSpeed->setValue(FullSpeed);
    QTest::mouseClick(form_->SlowSendToKorbane, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] {
        return !form_->SysexTimer->Enabled() && form_->BytesToSend->text() == QStringLiteral("0");
    }));

    const auto logged =
        emulator_->WaitForLog([](const auto& messages) { return !messages.empty(); });
    EXPECT_THAT(logged, ::testing::ElementsAre(dump));
}

} // namespace
} // namespace velcadi::test
