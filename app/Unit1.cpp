#include "app/Unit1.h"

#include "app/Application.h"
#include "app/BuildStamp.h"
#include "app/BuiltInDump.h"
#include "app/Caption.h"
#include "app/DeviceModel.h"
#include "app/Dialogs.h"
#include "app/DumpBuffers.h"
#include "app/DumpFile.h"
#include "app/FileDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <iostream>
#include <mutex>

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint WindowPosition{228, 158};
constexpr int SysexHeadTimerInterval = 100; // ms
constexpr int KnobLabelOffset = 16;         // left edge of the moved labels at knob position 0

const QString DumpFileFilter = QStringLiteral("Belmic sysex file|*.syx|Any File|*.*");
const QString DumpFileExtension = QStringLiteral("syx");
const QString FileErrorCaption = QStringLiteral("File Error");

// Window thread only: a file is read here whole before it replaces the dump,
// and the dump is copied here under the lock before it is written out.
char FileScratch[SysexBufferSize];

} // namespace

TForm1::TForm1(TDialogs& Dialogs, QWidget* Parent) : QWidget(Parent), FDialogs(Dialogs) {
    setupUi(this);
    CreateComponents();
    Form1 = this;
    // A failing start-up step is shown and the window still opens.
    try {
        FormCreate();
    } catch (const std::exception& E) {
        TApplication::ShowException(FDialogs, E);
    }
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

// The components and stored properties that the form file cannot hold.
void TForm1::CreateComponents() {
    move(WindowPosition);
    // The layout was drawn for a narrow 8 point face: prefer a condensed cut of
    // the default family where one is installed, so that texts fit their places.
    QFont Font = font();
    Font.setStretch(QFont::SemiCondensed);
    setFont(Font);
    // Labels size themselves to their text.
    for (QLabel* Label : findChildren<QLabel*>())
        Label->adjustSize();

    // activated() covers a row picked by the user; a typed text is a change too.
    connect(MIDIOutComboBox->lineEdit(), &QLineEdit::textEdited, this,
            &TForm1::MIDIOutComboBoxChange);
    connect(MIDIInComboBox->lineEdit(), &QLineEdit::textEdited, this,
            &TForm1::MIDIInComboBoxChange);

    SysexOpenDialog = new TFileDialog(TFileDialog::TKind::Open, FDialogs, this);
    SysexOpenDialog->setObjectName(QStringLiteral("SysexOpenDialog"));
    SysexOpenDialog->Title = QStringLiteral("Open Sysex File");
    SysexOpenDialog->DefaultExt = DumpFileExtension;
    SysexOpenDialog->FileName = QStringLiteral("belmic.syx");
    SysexOpenDialog->Filter = DumpFileFilter;

    SysexSaveDialog = new TFileDialog(TFileDialog::TKind::Save, FDialogs, this);
    SysexSaveDialog->setObjectName(QStringLiteral("SysexSaveDialog"));
    SysexSaveDialog->Title = QStringLiteral("Save Sysex File To ...");
    SysexSaveDialog->DefaultExt = DumpFileExtension;
    SysexSaveDialog->FileName = QStringLiteral("custom.syx");
    SysexSaveDialog->Filter = DumpFileFilter;

    SendActionList = new QActionGroup(this);
    SendActionList->setObjectName(QStringLiteral("SendActionList"));
    SendActionList->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    SendSysexToKorbane = SendActionList->addAction(QStringLiteral("SendSysexToKorbane"));
    SendSysexToKorbane->setObjectName(QStringLiteral("SendSysexToKorbane"));
    connect(SendSysexToKorbane, &QAction::triggered, this, &TForm1::SendSysexToKorbaneExecute);
    SlowSendSysexToKorbane = SendActionList->addAction(QStringLiteral("SlowSendSysexToKorbane"));
    SlowSendSysexToKorbane->setObjectName(QStringLiteral("SlowSendSysexToKorbane"));
    connect(SlowSendSysexToKorbane, &QAction::triggered, this,
            &TForm1::SlowSendSysexToKorbaneExecute);

    SysexHeadTimer = new QTimer(this);
    SysexHeadTimer->setObjectName(QStringLiteral("SysexHeadTimer"));
    SysexHeadTimer->setInterval(SysexHeadTimerInterval);
    connect(SysexHeadTimer, &QTimer::timeout, this, &TForm1::SysexHeadTimerTimer);
}

void TForm1::FormCreate() {
    PageControl1->setTabVisible(PageControl1->indexOf(FilesTabsheet), false);
    EmulatedBox->setCurrentIndex(Belmic);

    const QString Date = QString::fromLatin1(BuildDate());
    const QString Time = QString::fromLatin1(BuildTime());
    SetCaption(TestReleaseLabel, QStringLiteral("Test Release : %1 : %2").arg(Date, Time));
    setWindowTitle(QStringLiteral("Velcadi : Test Version Compiled on %1 : %2").arg(Date, Time));

    const QString ProgramFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    SysexSaveDialog->InitialDir = ProgramFolder;
    SysexOpenDialog->InitialDir = ProgramFolder;

    // The port lists with the status line, then the send tempo, are set up here.

    const std::span<const char> Dump = BuiltInDump();
    std::lock_guard Lock(SendBufferMutex);
    std::memcpy(SendBuffer, Dump.data(), static_cast<std::size_t>(DumpLength(Dump.data())));
}

void TForm1::HomePageLabelClick() {
    // The address stays readable on the label; a browser that does not start is not reported.
    QDesktopServices::openUrl(QUrl(HomePageLabel->text()));
}

void TForm1::TestKnobChange() {
    const int Left = TestKnob->property("Position").toInt() + KnobLabelOffset;
    HomePageLabel->move(Left, HomePageLabel->y());
    TestReleaseLabel->move(Left, TestReleaseLabel->y());
}

void TForm1::LoadSysexFile(const QString& FileName) {
    const QByteArray Path = QFile::encodeName(FileName);
    const TDumpFileStatus Status = ReadDumpFile(Path.constData(), FileScratch);
    if (!Status.Ok()) {
        FDialogs.MessageBox(this, QStringLiteral("Can't perform Sysex File Read..."),
                            FileErrorCaption, TMessageButtons::OkCancel, TMessageIcon::None);
        return;
    }

    unsigned char Identifier;
    {
        std::lock_guard Lock(SendBufferMutex);
        std::memcpy(SendBuffer, FileScratch, Status.Length);
        Identifier = static_cast<unsigned char>(SendBuffer[ModelByteIndex]);
    }
    const int Row = ModelRow(Identifier);
    EmulatedBox->setCurrentIndex(Row >= 0 && Row < DeviceModelCount ? Row : -1);
}

void TForm1::SaveSysexFile(const QString& FileName) {
    int Length;
    {
        std::lock_guard Lock(SendBufferMutex);
        Length = DumpLength(SendBuffer);
        std::memcpy(FileScratch, SendBuffer, static_cast<std::size_t>(Length));
    }

    const QByteArray Path = QFile::encodeName(FileName);
    const TDumpFileStatus Status =
        WriteDumpFile(Path.constData(), {FileScratch, static_cast<std::size_t>(Length)});
    if (Status.Ok())
        return;

    const std::string Line = DescribeWriteFailure(Status);
    std::cerr << Line << std::endl;
    // Standard error is not where a window's user looks.
    FDialogs.MessageBox(this, QString::fromStdString(Line) + QStringLiteral("\n\n") + FileName,
                        FileErrorCaption, TMessageButtons::Ok, TMessageIcon::None);
}

void TForm1::OpenSysexClick() {
    if (!SysexOpenDialog->Execute())
        return;
    const QString Path = SysexOpenDialog->FileName;
    if (!QFileInfo::exists(Path))
        return;

    LoadSysexFile(Path);

    // Also after a failed load: the dialog starts in that folder next time.
    const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
    SysexOpenDialog->InitialDir = Path.left(Slash + 1);
    setWindowTitle(QStringLiteral("Velcadi : ") + Path.mid(Slash + 1));
}

void TForm1::StoreSysexClick() {
    if (!SysexSaveDialog->Execute())
        return;
    SaveSysexFile(SysexSaveDialog->FileName);
}

void TForm1::FileListBoxDblClick() {
    LoadSysexFile(FileListBox->FileName());
    BanksListBox->addItem(FileListBox->FileName());
}

// The handlers below belong to the port, send and receive workflow.
void TForm1::MIDIOutComboBoxChange() {}
void TForm1::MIDIInComboBoxChange() {}
void TForm1::SendSysexToKorbaneExecute() {}
void TForm1::SendToKorbaneClick() {}
void TForm1::SlowSendSysexToKorbaneExecute() {}
void TForm1::SlowSendToKorbaneClick() {}
void TForm1::RequestSysexDumpClick() {}
void TForm1::SysexSendSpeedChange() {}
void TForm1::SysexHeadTimerTimer() {}
