/*
 * Checks how the program's own description of a file dialog becomes a Qt one. Filter strings are
 * converted directly and compared, while the icon provider is first tried alone against Qt's type
 * database and then looked for in a real modal dialog, which a queued callback inspects and
 * closes.
 */
#include "app/QtDialogs.h"

#include "app/FileDialog.h"
#include "app/NameOnlyIconProvider.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

TEST(QtDialogsTest, FiltersBecomeQtNameFiltersThatListEveryFile) {
    EXPECT_EQ(
        NameFilters(QStringLiteral("Belmic sysex file|*.syx|Any File|*.*")),
        QStringList({QStringLiteral("Belmic sysex file (*.syx)"), QStringLiteral("Any File (*)")}));
    // Several patterns for one description are parted by semicolons, which become the spaces Qt
    // expects.
    EXPECT_EQ(NameFilters(QStringLiteral("Dumps|*.syx;*.mid")),
              QStringList({QStringLiteral("Dumps (*.syx *.mid)")}));
}

// A file whose name says nothing of its type is named without being read: a
// read of some files (under /proc, a FIFO, a device) never returns.
TEST(QtDialogsTest, TheFileDialogsNameFilesWithoutReadingThem) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    QFile Picture(Dir.filePath(QStringLiteral("picture")));
    ASSERT_TRUE(Picture.open(QIODevice::WriteOnly));
    Picture.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    Picture.close();
    const QFileInfo Info(Picture.fileName());
    const QString Sniffed = QMimeDatabase().mimeTypeForFile(Info).comment();
    const QString ByName =
        QMimeDatabase().mimeTypeForFile(Info.fileName(), QMimeDatabase::MatchExtension).comment();
    // Were both names equal, a provider that reads the file would pass the check below too.
    ASSERT_NE(Sniffed, ByName) << "this machine's type database does not tell the two apart";

    const TNameOnlyIconProvider Icons;
    EXPECT_EQ(Icons.type(Info), ByName);
    EXPECT_FALSE(Icons.icon(Info).isNull());
    EXPECT_EQ(Icons.type(QFileInfo(Dir.path())), QFileIconProvider().type(QFileInfo(Dir.path())));

    // The dialogs the program shows use it.
    bool Checked = false;
    // Queued before the dialog opens, because ExecuteFileDialog does not return until the dialog
    // closes; the callback runs inside its event loop.
    QTimer::singleShot(0, [&] {
        auto* Box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(Box, nullptr);
        EXPECT_NE(dynamic_cast<const TNameOnlyIconProvider*>(Box->iconProvider()), nullptr);
        Checked = true;
        Box->reject();
    });
    TQtDialogs Dialogs;
    TFileDialog Dialog(TFileDialog::TKind::Open, Dialogs, nullptr);
    Dialog.InitialDir = Dir.path();
    EXPECT_FALSE(Dialogs.ExecuteFileDialog(nullptr, Dialog));
    // Shows that the callback ran to its end, without which its checks would prove nothing.
    EXPECT_TRUE(Checked);
}
