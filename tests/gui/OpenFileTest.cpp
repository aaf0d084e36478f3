// The ways a dump file reaches the window besides its open dialog: the file
// named on the command line and a file dropped on the window. Both open it as
// "Open Sysex File" does, with the same checks and the same File Error box.

#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/FileDialog.h"
#include "app/Unit1.h"
#include "tests/gui/ScriptedDialogs.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace {

// Only keeps a broken build from hanging; a queued open runs at the next event round.
constexpr int OpenBoundMs = 10'000;

QByteArray CurrentDump() {
    std::lock_guard Lock(SendBufferMutex);
    return QByteArray(SendBuffer, DumpLength(SendBuffer));
}

// A Dalvex dump (model byte 0x45), which no start-up state has.
QByteArray DalvexDump() {
    return QByteArray::fromHex("f000007e4502010203f7");
}

class OpenFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Form = std::make_unique<TForm1>(Dialogs);
    }

    QString WriteFile(const QString& Name, const QByteArray& Content) const {
        QFile File(Dir.filePath(Name));
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        EXPECT_EQ(File.write(Content), Content.size());
        return File.fileName();
    }

    // A drag of Data over the window and, when it is accepted, its drop. Says
    // whether the window took the drop.
    bool Drop(const QMimeData& Data) {
        const QPoint Centre = Form->rect().center();
        QDragEnterEvent Enter(Centre, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form.get(), &Enter);
        if (!Enter.isAccepted())
            return false;
        QDropEvent DropHere(Centre, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form.get(), &DropHere);
        return DropHere.isAccepted();
    }

    bool DropFile(const QString& Path) {
        QMimeData Data;
        Data.setUrls({QUrl::fromLocalFile(Path)});
        return Drop(Data);
    }

    // Runs the window's events until the title names FileName.
    bool TitleNamesWithinBound(const QString& FileName) {
        const QString Title = QStringLiteral("Velcadi : ") + FileName;
        return QTest::qWaitFor([&] { return Form->windowTitle() == Title; }, OpenBoundMs);
    }

    QTemporaryDir Dir;
    TScriptedDialogs Dialogs;
    std::unique_ptr<TForm1> Form;
};

TEST_F(OpenFileTest, AFileGivenAtStartOpensAsTheDialogWouldOpenIt) {
    const QString Path = WriteFile(QStringLiteral("start.syx"), DalvexDump());
    Form->OpenSysexFile(Path);

    EXPECT_EQ(CurrentDump(), DalvexDump());
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Dalvex);
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Velcadi : start.syx"));
    EXPECT_EQ(Form->SysexOpenDialog->InitialDir, Dir.path() + QLatin1Char('/'));
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_TRUE(Dialogs.FileDialogs.empty()) << "no dialog is shown for a file given";
}

// Unlike the dialog, which only offers files that exist, a name given from
// outside may be missing: that is a file the load refuses, with the box. The
// title goes on naming the file of the current dump.
TEST_F(OpenFileTest, AFileGivenAtStartThatIsNoDumpShowsTheFileErrorBox) {
    Form->OpenSysexFile(WriteFile(QStringLiteral("good.syx"), DalvexDump()));
    ASSERT_EQ(Form->windowTitle(), QStringLiteral("Velcadi : good.syx"));
    const QByteArray Before = CurrentDump();
    for (const QString& Path :
         {Dir.filePath(QStringLiteral("missing.syx")),
          WriteFile(QStringLiteral("cut.syx"), DalvexDump().left(8)), Dir.path()}) {
        SCOPED_TRACE(Path.toStdString());
        Dialogs.Messages.clear();
        Form->OpenSysexFile(Path);

        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_EQ(Dialogs.Messages[0].Caption, QStringLiteral("File Error"));
        EXPECT_EQ(Dialogs.Messages[0].Text, QStringLiteral("Can't perform Sysex File Read..."));
        EXPECT_FALSE(Dialogs.Messages[0].Detail.isEmpty());
        EXPECT_EQ(CurrentDump(), Before);
        EXPECT_EQ(Form->EmulatedBox->currentIndex(), Dalvex);
        EXPECT_EQ(Form->windowTitle(), QStringLiteral("Velcadi : good.syx"));
    }
}

TEST_F(OpenFileTest, ADroppedFileOpensOnceTheDropHasEnded) {
    ASSERT_TRUE(Form->acceptDrops()) << "drags over the window would never reach it";
    const QString Path = WriteFile(QStringLiteral("dropped.syx"), DalvexDump());

    ASSERT_TRUE(DropFile(Path));
    // Not inside the drop: a File Error box there would hold the dragging program.
    EXPECT_NE(CurrentDump(), DalvexDump());

    ASSERT_TRUE(TitleNamesWithinBound(QStringLiteral("dropped.syx")));
    EXPECT_EQ(CurrentDump(), DalvexDump());
    EXPECT_EQ(Form->EmulatedBox->currentIndex(), Dalvex);
    EXPECT_EQ(Form->SysexOpenDialog->InitialDir, Dir.path() + QLatin1Char('/'));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(OpenFileTest, ADroppedFileThatIsNoDumpShowsTheFileErrorBox) {
    const QByteArray Before = CurrentDump();
    const QString Path = WriteFile(QStringLiteral("notes.txt"), "no dump here");

    const QString TitleBefore = Form->windowTitle();

    ASSERT_TRUE(DropFile(Path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialogs.Messages.empty(); }, OpenBoundMs));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Caption, QStringLiteral("File Error"));
    EXPECT_EQ(Dialogs.Messages[0].Detail, QStringLiteral("no SysEx end (F7)"));
    EXPECT_EQ(CurrentDump(), Before);
    EXPECT_EQ(Form->windowTitle(), TitleBefore);
}

// What cannot be one dump file is refused at the drag, so the pointer shows
// that it cannot be dropped, and nothing is loaded.
TEST_F(OpenFileTest, DragsOfAnythingButOneLocalFileAreRefused) {
    const QString A = WriteFile(QStringLiteral("a.syx"), DalvexDump());
    const QString B = WriteFile(QStringLiteral("b.syx"), DalvexDump());
    QMimeData Two, Web, NoFiles, Text;
    Two.setUrls({QUrl::fromLocalFile(A), QUrl::fromLocalFile(B)});
    Web.setUrls({QUrl(QStringLiteral("https://velcadi.example/a.syx"))});
    NoFiles.setUrls({});
    Text.setText(A);
    const std::pair<const char*, const QMimeData*> Cases[] = {
        {"two files", &Two},
        {"a web address", &Web},
        {"no files", &NoFiles},
        {"a file's name as text", &Text},
    };

    const QByteArray Before = CurrentDump();
    for (const auto& [Name, Data] : Cases)
        EXPECT_FALSE(Drop(*Data)) << Name;
    QCoreApplication::processEvents();
    EXPECT_EQ(CurrentDump(), Before);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

} // namespace
