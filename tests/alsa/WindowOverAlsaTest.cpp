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
using workflowtest::AsQt;
using workflowtest::CurrentDump;
using workflowtest::ShownInOrder;
using workflowtest::TLabelHistory;
using workflowtest::WaitForWindow;

constexpr int FullSpeed = 600; // bytes a second: one tick every 5 ms

// Runs the window's events until `done` holds; false if it still does not
// after HangGuard, which only keeps a broken build from hanging.
template <typename Done> bool RunUntil(Done done) {
    return workflowtest::WaitForWindow(done, HangGuard);
}

class WindowOverAlsa : public AlsaEndToEnd, protected workflowtest::TWindowDriver {
protected:
    // The emulator runs and the services list its ports before the window
    // lists them, as when the user starts Velcadi beside a running device.
    void StartWindow() {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_NO_FATAL_FAILURE(StartEmulator());
        UseAlsaBackend();
        Form = std::make_unique<TForm1>(Dialogs);
    }

    void TearDown() override {
        Form.reset(); // closes the ports while the backend is there
        AlsaEndToEnd::TearDown();
    }

    void ChooseTheEmulatorsPorts() {
        ChoosePorts(QString::fromStdString(emulator_->InputPort()),
                    QString::fromStdString(emulator_->OutputPort()));
    }
};

// The device announces itself once the window listens; a requested Belmic dump
// arrives block by block, becomes the current dump and is stored as it came.
TEST_F(WindowOverAlsa, RequestedDumpIsCapturedAndStored) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    ASSERT_TRUE(
        RunUntil([&] { return Form->StatusLabel->text() == QStringLiteral("Belmic Detected !"); }));

    // Another model's dump is current until the device's has come.
    ASSERT_NO_FATAL_FAILURE(Load("dalvex.syx", KorbaneDump(k::ModelDalvex, 20)));
    Form->EmulatedBox->setCurrentIndex(Belmic);
    TLabelHistory counts(Form.get(), Form->SysexReceiveCount);
    QTest::mouseClick(Form->RequestSysexDump, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return counts.Texts.endsWith(QStringLiteral("Done !!")); }));

    QStringList expected;
    for (int count = 128; count <= 2048; count += 128) {
        expected << QString::number(count);
    }
    expected << QStringLiteral("2055") << QStringLiteral("Done !!");
    // A count changes at most once an interval: some in between may not show.
    EXPECT_TRUE(ShownInOrder(counts.Texts, expected));
    EXPECT_EQ(Form->StatusLabel->text(), QStringLiteral("Receiving Belmic data !"));
    const Bytes dump = KorbaneDevice::FactoryDump(k::ModelBelmic);
    EXPECT_EQ(CurrentDump(), AsQt(dump));

    Dialogs.FileAnswers.push_back(Dir.filePath("stored.syx"));
    QTest::mouseClick(Form->StoreSysex, Qt::LeftButton);
    QFile stored(Dir.filePath("stored.syx"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), AsQt(dump));
}

// "Send Sysex" at full speed on the real tempo timer: the count runs down to
// 0 and the device receives the whole dump, once.
TEST_F(WindowOverAlsa, PacedSendArrivesWhole) {
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseTheEmulatorsPorts());
    const Bytes dump = KorbaneDump(k::ModelCorsim, k::DumpLength);
    ASSERT_NO_FATAL_FAILURE(Load("corsim.syx", dump));
    Form->SysexSendSpeed->setValue(FullSpeed);
    QTest::mouseClick(Form->SlowSendToKorbane, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] {
        return !Form->SysexTimer->Enabled() && Form->BytesToSend->text() == QStringLiteral("0");
    }));

    const auto logged =
        emulator_->WaitForLog([](const auto& messages) { return !messages.empty(); });
    EXPECT_THAT(logged, ::testing::ElementsAre(dump));
}

} // namespace
} // namespace velcadi::test
