/*
 * Drives the main window in the test process, with scripted answers in place of real dialogs. A
 * typical test writes bytes to a temporary folder, queues the path as the next dialog answer,
 * calls the click handler, then compares the send buffer, the model box, the title and the
 * recorded message boxes. The dump sits in a buffer outside the window, so it is read as a
 * snapshot under its mutex, or saved through the window and read back. An answer must be queued
 * before the click that uses it, and recorded boxes pile up until a test clears them.
 */
#include "app/BuiltInDump.h"
#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/FileDialog.h"
#include "app/Unit1.h"
#include "tests/gui/ScriptedDialogs.h"
#include "tests/gui/WorkflowSupport.h"
#include "tests/support/AsNonRoot.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using velcadi::workflowtest::SendBufferNow;
using velcadi::workflowtest::TBytes;
using velcadi::workflowtest::TWindowDriver;

// Takes ints because a value such as 0xF0 does not fit a signed char, and a braced list would
// reject the narrowing.
TBytes Bytes(std::initializer_list<int> Values) {
    TBytes Result;
    for (int V : Values)
        Result.append(static_cast<char>(V));
    return Result;
}

// The explicit size keeps zero bytes inside the dump, which a C string conversion would cut at.
TBytes BuiltIn() {
    const std::span<const char> Dump = BuiltInDump();
    return TBytes(Dump.data(), static_cast<qsizetype>(Dump.size()));
}

// Dir, Dialogs and Form come from TWindowDriver. Form is declared last there, so the window is
// destroyed before the dialogs it was given.
class WindowTest : public testing::Test, protected TWindowDriver {
protected:
    // A failed assertion here keeps the test body from running, so no test meets a null Form.
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Form = std::make_unique<TForm1>(Dialogs);
    }
};

TEST_F(WindowTest, StartsWithTheStampTheBelmicModelAndNothingToSend) {
    // Group 1 is the date and group 2 the time. The day is padded with a space, so day 5 is a
    // space and then 5, as the compiler's __DATE__ writes it.
    const QString Stamp = QStringLiteral(R"(([A-Z][a-z]{2} [ 123]\d \d{4}) : (\d{2}:\d{2}:\d{2}))");
    const auto Caption =
        QRegularExpression(QStringLiteral("^Velcadi : Test Version Compiled on %1$").arg(Stamp))
            .match(Form->windowTitle());
    const auto Release = QRegularExpression(QStringLiteral("^Test Release : %1$").arg(Stamp))
                             .match(Form->TestReleaseLabel->text());
    // Both must match before the groups are compared: two failed matches capture empty strings,
    // which would be equal.
    ASSERT_TRUE(Caption.hasMatch()) << Form->windowTitle().toStdString();
    ASSERT_TRUE(Release.hasMatch()) << Form->TestReleaseLabel->text().toStdString();
    EXPECT_EQ(Caption.captured(1), Release.captured(1));
    EXPECT_EQ(Caption.captured(2), Release.captured(2));
    EXPECT_EQ(Form1, Form.get());

    // The Files page exists but its tab never shows.
    const int FilesTab = Form->PageControl1->indexOf(Form->FilesTabsheet);
    // indexOf gives -1 for a page that is not there, and the visibility check below would pass for
    // that index too.
    EXPECT_GE(FilesTab, 0);
    EXPECT_FALSE(Form->PageControl1->isTabVisible(FilesTab));
    EXPECT_EQ(Form->PageControl1->currentWidget(), Form->FileSheet);

    // The row number is the model's number, so both the count and the order of the names matter.
    // Without this check, surplus rows would go unnoticed by the loop.
    ASSERT_EQ(Form->EmulatedBox->count(), DeviceModelCount);
    for (int Row = 0; Row < DeviceModelCount; ++Row)
        EXPECT_EQ(Form->EmulatedBox->itemText(Row).toStdString(), DeviceModelNames[Row]);
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);
    EXPECT_FALSE(Form->EmulatedBox->isEditable());

    const QString ProgramFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    EXPECT_EQ(Form->SysexOpenDialog->InitialDir, ProgramFolder);
    EXPECT_EQ(Form->SysexSaveDialog->InitialDir, ProgramFolder);

    // isHidden tells whether the widget itself was hidden. isVisible would also be false merely
    // because its window is not on screen.
    EXPECT_TRUE(Form->SendToKorbane->isHidden());
    EXPECT_TRUE(Form->generatefaders->isHidden());
    // No port has been picked yet, so nothing can be sent or requested.
    EXPECT_FALSE(Form->SendToKorbane->isEnabled());
    EXPECT_FALSE(Form->SlowSendToKorbane->isEnabled());
    EXPECT_FALSE(Form->RequestSysexDump->isEnabled());
    EXPECT_FALSE(Form->SysexHeadTimer->isActive());
    EXPECT_EQ(Form->SysexHeadTimer->interval(), 100);
    EXPECT_EQ(Form->SysexHeadTimer->timerType(), Qt::PreciseTimer); // never early

    // A typed port name must not become a new row: rows are device numbers.
    for (QComboBox* Ports : {Form->MIDIOutComboBox, Form->MIDIInComboBox}) {
        EXPECT_TRUE(Ports->isEditable());
        EXPECT_EQ(Ports->insertPolicy(), QComboBox::NoInsert);
    }
}

TEST_F(WindowTest, ASaveRightAfterStartWritesTheBuiltInDump) {
    EXPECT_EQ(StoreThroughTheWindow(QStringLiteral("start.syx")), BuiltIn());
    ASSERT_EQ(Dialogs.FileDialogs.size(), 1u);
    EXPECT_EQ(Dialogs.FileDialogs[0].Kind, TFileDialog::TKind::Save);
    EXPECT_EQ(Dialogs.FileDialogs[0].Title, QStringLiteral("Save Sysex File To ..."));
    // This is the name the window proposes. The file is written under the scripted answer,
    // start.syx.
    EXPECT_EQ(Dialogs.FileDialogs[0].FileName, QStringLiteral("custom.syx"));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(WindowTest, OpeningAFileMakesItsFirstMessageTheDumpAndSelectsItsModel) {
    // The two messages differ in byte 4: 0x44 is Corsim and 0x45 Dalvex, so the model box shows
    // which one was taken.
    const TBytes First = Bytes({0xF0, 0x00, 0x00, 0x7E, 0x44, 0x02, 0x01, 0x02, 0x03, 0xF7});
    const TBytes Second = Bytes({0xF0, 0x00, 0x00, 0x7E, 0x45, 0x02, 0x09, 0xF7});
    const QString Path = WriteFile(QStringLiteral("two.syx"), First + Second);

    Dialogs.FileAnswers.push_back(Path);
    Form->OpenSysexClick();

    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Corsim);
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Velcadi : two.syx"));
    EXPECT_EQ(Form->SysexOpenDialog->InitialDir, Dir.path() + QLatin1Char('/'));
    EXPECT_TRUE(Dialogs.Messages.empty());
    // The file held 10 + 8 = 18 bytes, and only the 10 up to the first F7 come back.
    EXPECT_EQ(StoreThroughTheWindow(QStringLiteral("saved.syx")), First);
}

TEST_F(WindowTest, AShortFileReplacesOnlyTheLeadingBytes) {
    // A snapshot of the whole buffer, not just of the dump in it, so that the bytes behind the
    // short file can be compared too.
    const TBytes Before = SendBufferNow();
    const TBytes Short = Bytes({0xF0, 0x7E, 0xF7});
    Form->LoadSysexFile(WriteFile(QStringLiteral("short.syx"), Short));

    const TBytes After = SendBufferNow();
    EXPECT_EQ(After.left(3), Short);
    EXPECT_EQ(After.mid(3), Before.mid(3));
    // The model comes from byte 4, which the file did not reach: still the built-in 0x43.
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);
    // The old bytes still follow in the buffer, but the dump ends at the F7 at index 2, so 3 bytes
    // are saved.
    EXPECT_EQ(StoreThroughTheWindow(QStringLiteral("saved.syx")), Short);
}

TEST_F(WindowTest, AModelByteOutsideTheFamilySelectsNoModel) {
    // The values just outside the family, which runs from 0x42 (Arvane) to 0x45 (Dalvex).
    for (int Identifier : {0x41, 0x46}) {
        SCOPED_TRACE(Identifier);
        // The first pass leaves the box at -1. Without this reset the second would pass even if
        // the load never touched the box.
        Form->EmulatedBox->setCurrentIndex(Belmic);
        Form->LoadSysexFile(WriteFile(QStringLiteral("odd.syx"),
                                      Bytes({0xF0, 0x00, 0x00, 0x7E, Identifier, 0x02, 0xF7})));
        EXPECT_EQ(Form->EmulatedBox->currentIndex(), -1);
    }
    // An unknown model is no reason to refuse a file: the dump loads without a message.
    EXPECT_TRUE(Dialogs.Messages.empty());
}

// Every file that is not a complete dump is refused with the read error box,
// and neither the dump nor the model row changes. Each file names Dalvex in
// byte 4, so a load that went through even in part would show.
TEST_F(WindowTest, AFileThatIsNotADumpChangesNothing) {
    const TBytes Dalvex = Bytes({0xF0, 0x00, 0x00, 0x7E, 0x45, 0x02, 0x01, 0x02});
    // With an F7 at index 8 the content has a proper end, so only its size, one byte over the
    // buffer's, can get it refused.
    TBytes TooLarge = Dalvex + Bytes({0xF7});
    TooLarge.append(SysexBufferSize + 1 - TooLarge.size(), 0x11);
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("folder.syx")));
    // If the folder or the FIFO were not created, its case would meet the reason for a missing
    // file instead.
    ASSERT_EQ(::mkfifo(PathOf(QStringLiteral("fifo.syx")).toLocal8Bit().constData(), 0600), 0);

    const QString Missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    const QString NotRegular = QStringLiteral("not a regular file");
    // The box says why as its informative text.
    const struct {
        const char* Name;
        QString Path;
        QString Reason;
    } Cases[] = {
        {"missing", PathOf(QStringLiteral("missing.syx")), Missing},
        {"empty path", QString(), Missing},
        {"folder", PathOf(QStringLiteral("folder.syx")), NotRegular},
        {"fifo", PathOf(QStringLiteral("fifo.syx")), NotRegular}, // would hang a blocking open
        {"device", QStringLiteral("/dev/zero"), NotRegular},
        {"too large", WriteFile(QStringLiteral("large.syx"), TooLarge),
         QStringLiteral("larger than 33000 bytes")},
        {"no end", WriteFile(QStringLiteral("cut.syx"), Dalvex),
         QStringLiteral("no SysEx end (F7)")},
    };
    // Taken once for all cases, so a change made by one case also shows in those after it.
    const TBytes Before = SendBufferNow();
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Boxes are kept from case to case. Clearing them makes the count below this case's own.
        Dialogs.Messages.clear();
        EXPECT_FALSE(Form->LoadSysexFile(Case.Path));

        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_EQ(Dialogs.Messages[0].Text, QStringLiteral("Can't perform Sysex File Read..."));
        EXPECT_EQ(Dialogs.Messages[0].Detail, Case.Reason);
        EXPECT_EQ(Dialogs.Messages[0].Caption, QStringLiteral("File Error"));
        EXPECT_EQ(Dialogs.Messages[0].Buttons, TMessageButtons::OkCancel);
        EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::None);
        EXPECT_EQ(SendBufferNow(), Before);
        EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);
    }
}

TEST_F(WindowTest, AnUnreadableFileChangesNothing) {
    // Under root this line runs the test again in a child process as nobody, checks its exit code
    // and returns, so the lines below run only where permission bits count.
    VELCADI_RUN_AS_NON_ROOT(); // root reads every file
    const QString Path =
        WriteFile(QStringLiteral("locked.syx"), Bytes({0xF0, 0x00, 0x00, 0x7E, 0x45, 0x02, 0xF7}));
    // No permission bits at all, so even the owner cannot read the file. The temporary folder can
    // still be removed, since deleting a file needs write access to its folder only.
    ASSERT_TRUE(QFile::setPermissions(Path, QFileDevice::Permissions()));
    const TBytes Before = SendBufferNow();

    Form->LoadSysexFile(Path);

    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(SendBufferNow(), Before);
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Belmic);
}

// The title names the file of the current dump: a refused file leaves it as
// it was, and the dialog still starts in that file's folder next time.
TEST_F(WindowTest, ARefusedFileLeavesTheTitleAndOpensItsFolderNextTime) {
    const QString Title = Form->windowTitle();
    // There is no F7, so the load refuses it.
    const QString Path = WriteFile(QStringLiteral("bad.syx"), Bytes({0xF0, 0x00}));
    Dialogs.FileAnswers.push_back(Path);
    Form->OpenSysexClick();

    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Form->windowTitle(), Title);
    EXPECT_EQ(Form->SysexOpenDialog->InitialDir, Dir.path() + QLatin1Char('/'));
}

TEST_F(WindowTest, ACancelledOpenOrAMissingFileDoesNothing) {
    const QString Title = Form->windowTitle();
    const TBytes Before = SendBufferNow();
    // The first answer cancels the dialog, the second names a file that does not exist.
    // LoadSysexFile called directly reports a missing file in a box, but through the Open click
    // the same path passes silently.
    Dialogs.FileAnswers = {std::nullopt, PathOf(QStringLiteral("missing.syx"))};

    Form->OpenSysexClick();
    Form->OpenSysexClick();

    EXPECT_EQ(Dialogs.FileDialogs.size(), 2u);
    EXPECT_EQ(Dialogs.FileDialogs[0].Title, QStringLiteral("Open Sysex File"));
    EXPECT_EQ(Dialogs.FileDialogs[0].FileName, QStringLiteral("belmic.syx"));
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(Form->windowTitle(), Title);
    EXPECT_EQ(SendBufferNow(), Before);
}

// Standard error names the file and says why, as velcadi-cli does.
TEST_F(WindowTest, AFailedSaveIsReportedOnStandardErrorAndInABox) {
    // Neither failure depends on permission bits, so both occur under root as well.
    const std::pair<QString, std::string> Cases[] = {
        {QStringLiteral("/dev/full/custom.syx"), std::strerror(ENOTDIR)}, // /dev/full is no folder
        {QStringLiteral("/dev/null"), "not a regular file (a device, a FIFO or a socket)"},
    };
    for (const auto& [Path, Reason] : Cases) {
        SCOPED_TRACE(Path.toStdString());
        Dialogs.Messages.clear();
        Dialogs.FileAnswers.push_back(Path);
        // Only one capture may be active at a time, so each pass ends its own before the checks.
        testing::internal::CaptureStderr();
        Form->StoreSysexClick();
        const std::string Stderr = testing::internal::GetCapturedStderr();

        // Compares all of standard error, so an extra line fails as well.
        EXPECT_EQ(Stderr,
                  "Cannot open output file. '" + Path.toStdString() + "': " + Reason + "\n");
        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_EQ(Dialogs.Messages[0].Caption, QStringLiteral("File Error"));
        EXPECT_EQ(Dialogs.Messages[0].Text, QStringLiteral("Cannot open output file.\n\n") + Path);
        EXPECT_EQ(Dialogs.Messages[0].Detail, QString::fromLocal8Bit(Reason));
    }
}

TEST_F(WindowTest, DoubleClickingTheFileListLoadsAndListsTheFile) {
    const TBytes ArvaneDump = Bytes({0xF0, 0x00, 0x00, 0x7E, 0x42, 0x02, 0x00, 0xF7});
    WriteFile(QStringLiteral("a.syx"), ArvaneDump);
    // The same bytes as a.syx, so only the name can keep this file off the list.
    WriteFile(QStringLiteral("notes.txt"), ArvaneDump);
    Form->FileListBox->SetDirectory(Dir.path());
    ASSERT_EQ(Form->FileListBox->count(), 1) << "only .syx files are listed";

    Form->FileListBox->setCurrentRow(0);
    // Gives the list a definite size, so that the row's rectangle lies within the viewport where
    // the click must land.
    Form->FileListBox->resize(225, 185);
    const QRect Row = Form->FileListBox->visualItemRect(Form->FileListBox->item(0));
    // visualItemRect answers in viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseDClick(Form->FileListBox->viewport(), Qt::LeftButton, {}, Row.center());

    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Arvane);
    ASSERT_EQ(Form->BanksListBox->count(), 1);
    EXPECT_EQ(Form->BanksListBox->item(0)->text(), PathOf(QStringLiteral("a.syx")));
    EXPECT_TRUE(Dialogs.Messages.empty());

    // With no row selected the path is empty: the load fails and an empty row is added.
    Form->FileListBox->clearSelection();
    // Clearing the selection leaves the current row at 0, so the empty path shows that the handler
    // goes by the selection.
    Form->FileListBoxDblClick();
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    ASSERT_EQ(Form->BanksListBox->count(), 2);
    EXPECT_EQ(Form->BanksListBox->item(1)->text(), QString());
}

// Receives the addresses that the window asks the desktop to open.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
public slots:
    // Qt calls the handler by its name, so this must stay a slot known to the meta-object system.
    // The moc file included at the end provides that.
    void Open(const QUrl& Url) { Urls.append(Url); }
};

TEST_F(WindowTest, ClickingTheHomePageLabelOpensItsAddress) {
    TUrlCatcher Catcher;
    // While this is set, Qt hands https addresses to Catcher and starts no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &Catcher, "Open");
    QTest::mouseClick(Form->HomePageLabel, Qt::LeftButton);
    // The handler is global to the process and Catcher is local. It is removed before the
    // assertions, because a failed one returns at once and would leave it pointing at a dead
    // object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    ASSERT_EQ(Catcher.Urls.size(), 1);
    EXPECT_EQ(Catcher.Urls[0].toString(), Form->HomePageLabel->text());
    EXPECT_TRUE(Form->HomePageLabel->text().startsWith(QStringLiteral("https://")));
}

TEST_F(WindowTest, TheKnobMovesBothLabels) {
    // setProperty with an undeclared name quietly creates a dynamic property, and the knob would
    // not move. This check tells that mistake from a label that fails to follow.
    ASSERT_GE(Form->TestKnob->metaObject()->indexOfProperty("Position"), 0);
    const int HomeTop = Form->HomePageLabel->y(), ReleaseTop = Form->TestReleaseLabel->y();
    // The left edge is the position plus 16: 65 gives 81 and 0 gives 16. The second step also
    // shows that the labels move back, while their tops stay put.
    for (const auto& [Position, Left] : {std::pair{65, 81}, std::pair{0, 16}}) {
        SCOPED_TRACE(Position);
        Form->TestKnob->setProperty("Position", Position);
        EXPECT_EQ(Form->HomePageLabel->x(), Left);
        EXPECT_EQ(Form->TestReleaseLabel->x(), Left);
        EXPECT_EQ(Form->HomePageLabel->y(), HomeTop);
        EXPECT_EQ(Form->TestReleaseLabel->y(), ReleaseTop);
    }
}

} // namespace

#include "WindowTest.moc"
