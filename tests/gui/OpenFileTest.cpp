// The ways a dump file reaches the window besides its open dialog: the file
// named on the command line and a file dropped on the window. Both open it as
// "Open Sysex File" does, with the same checks and the same File Error box,
// also under names that are not valid UTF-8.

#include "app/CommandLine.h"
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
#include <fstream>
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

    // A file in Dir whose name is the bytes Name; returns its path's bytes.
    QByteArray WriteRawFile(const char* Name, const QByteArray& Content) const {
        const QByteArray Path = QFile::encodeName(Dir.path()) + '/' + Name;
        std::ofstream(Path.constData(), std::ios::binary)
            .write(Content.constData(), Content.size());
        return Path;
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

// The files velcadi-cli refuses to send (CliTest), refused with the same
// reasons. Each would name Dalvex in byte 4 where it has one, so a load that
// went through even in part would show.
TEST_F(OpenFileTest, TheWindowRefusesWhatVelcadiCliRefusesWithTheSameReason) {
    QByteArray Late(33000, 0x11);
    Late[0] = static_cast<char>(SysexStart);
    Late[4] = 0x45;
    Late[Late.size() - 1] = static_cast<char>(SysexEnd);
    const QString NotSysex = QStringLiteral("not a SysEx file (it does not start with F0)");
    const std::pair<QString, QString> Cases[] = {
        {WriteFile(QStringLiteral("song.mid"), QByteArray::fromHex("4d54686400000006000000010060") +
                                                   "MTrk" +
                                                   QByteArray::fromHex("0000000400903c40f7")),
         NotSysex},
        {WriteFile(QStringLiteral("greeting.syx"), "hello" + DalvexDump()), NotSysex},
        {WriteFile(QStringLiteral("tiny.syx"), QByteArray::fromHex("f0f7") + DalvexDump()),
         QStringLiteral("its first message is only 2 bytes; a dump has at least 3")},
        {WriteFile(QStringLiteral("late.syx"), Late),
         QStringLiteral("its SysEx end (F7) comes after the 32999 bytes a dump may hold")},
        {WriteFile(QStringLiteral("empty.syx"), QByteArray()), QStringLiteral("empty")},
    };
    const QByteArray Before = CurrentDump();
    const int RowBefore = Form->EmulatedBox->currentIndex();
    const QString TitleBefore = Form->windowTitle();
    for (const auto& [Path, Reason] : Cases) {
        SCOPED_TRACE(Path.toStdString());
        Dialogs.Messages.clear();
        Form->OpenSysexFile(Path);

        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_EQ(Dialogs.Messages[0].Caption, QStringLiteral("File Error"));
        EXPECT_EQ(Dialogs.Messages[0].Text, QStringLiteral("Can't perform Sysex File Read..."));
        EXPECT_EQ(Dialogs.Messages[0].Detail, Reason);
        EXPECT_EQ(CurrentDump(), Before);
        EXPECT_EQ(Form->EmulatedBox->currentIndex(), RowBefore);
        EXPECT_EQ(Form->windowTitle(), TitleBefore);
    }
}

// File names are bytes: one that is no valid UTF-8 (as an old archive or
// another system's disk may hold) opens by its own bytes, and the title shows
// it as best it can.
TEST_F(OpenFileTest, AFileGivenAtStartByANameThatIsNotUtf8Opens) {
    const QByteArray Path = WriteRawFile("bad\xff\xfename.syx", DalvexDump());
    const TCommandLine Line = ParseCommandLine({"velcadi", Path});
    ASSERT_EQ(Line.dumpPath, Path);

    Form->OpenSysexFile(Line.dumpFile, Line.dumpPath);

    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(CurrentDump(), DalvexDump());
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Velcadi : bad\uFFFD\uFFFDname.syx"));
}

// A file manager puts such a name in the drag percent-encoded, byte for byte.
TEST_F(OpenFileTest, ADroppedFileWhoseNameIsNotUtf8Opens) {
    WriteRawFile("bad\xff\xfename.syx", DalvexDump());
    QMimeData Data;
    Data.setData(QStringLiteral("text/uri-list"),
                 "file://" + QUrl::toPercentEncoding(Dir.path(), "/") + "/bad%FF%FEname.syx\r\n");

    ASSERT_TRUE(Drop(Data));
    ASSERT_TRUE(TitleNamesWithinBound(QStringLiteral("bad\uFFFD\uFFFDname.syx")))
        << (Dialogs.Messages.empty() ? std::string() : Dialogs.Messages[0].Detail.toStdString());
    EXPECT_EQ(CurrentDump(), DalvexDump());
    EXPECT_TRUE(Dialogs.Messages.empty());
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
    EXPECT_EQ(Dialogs.Messages[0].Detail,
              QStringLiteral("not a SysEx file (it does not start with F0)"));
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
