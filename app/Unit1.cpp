#include "app/Unit1.h"

#include "app/Application.h"
#include "app/BuildStamp.h"
#include "app/BuiltInDump.h"
#include "app/Caption.h"
#include "app/CompareView.h"
#include "app/DeviceModel.h"
#include "app/Dialogs.h"
#include "app/DumpBuffers.h"
#include "app/DumpCapture.h"
#include "app/DumpFile.h"
#include "app/DumpSend.h"
#include "app/DumpVerify.h"
#include "app/FileDialog.h"
#include "app/PacedCaption.h"
#include "app/PacedSend.h"
#include "app/PortComboBox.h"
#include "app/ReplyCapture.h"
#include "midi/KorbaneMessages.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "midi/components/ShownName.h"
#include "platform/Component.h"
#include "timing/TempoTimer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint WindowPosition{228, 158};
constexpr int SysexHeadTimerInterval = 100; // ms
constexpr int PortWatchInterval = 250;      // ms
constexpr int KnobLabelOffset = 16;         // left edge of the moved labels at knob position 0

const QString DumpFileFilter = QStringLiteral("Belmic sysex file|*.syx|Any File|*.*");
const QString DumpFileExtension = QStringLiteral("syx");
const QString FileErrorCaption = QStringLiteral("File Error");
const QString NoPortRow = QStringLiteral("None");
const QString DumpDamagedText = QStringLiteral("Dump damaged, request it again !");
const QString SendStoppedPrefix = QStringLiteral("Send stopped at ");
// A SysEx message of another maker, or of a model no device of the family is.
const QString ForeignMessageText = QStringLiteral("SysEx of another device ignored !");
// A port whose server takes a SysEx only whole (PipeWire 1.x's JACK) would
// deliver a paced send's head alone: the send is not made.
const QString UncarriedText =
    QStringLiteral("MIDI OUT cannot carry this send: use the device's ALSA port !");
const QString FileReadFailedText = QStringLiteral("Can't perform Sysex File Read...");
const QString VerifyRequestFailedText =
    QStringLiteral("Verify stopped: the dump request did not go out !");
constexpr unsigned short SysexTimerStoredTempo = 100; // replaced at start from the speed box

// The product name of device record Row of a port, as the system gives it
// (up to its NUL, or the whole field); empty for no row.
template <class TPort> std::string ListedName(const TPort& Port, int Row) {
    if (Row < 0 || Row >= Port.NumDevs())
        return std::string();
    const auto& Name = Port.DeviceCaps()[static_cast<std::size_t>(Row)].szPname;
    return std::string(Name, ::strnlen(Name, sizeof Name));
}

// The product names of a port's first NumDevs device records.
template <class TPort> std::vector<std::string> ListedNames(const TPort& Port) {
    std::vector<std::string> Names;
    for (int I = 0; I < Port.NumDevs(); ++I)
        Names.push_back(ListedName(Port, I));
    return Names;
}

// Names as a list shows them: as velcadi-cli shows them on a screen, so that
// no two rows read the same (a byte that shows nothing is written \xHH).
QStringList Shown(const std::vector<std::string>& Names) {
    QStringList Rows;
    for (const std::string& Name : Names)
        Rows.append(QString::fromStdString(
            velcadi::midi::ShownName(Name, velcadi::midi::NameView::Screen)));
    return Rows;
}

// How many ports a port's list holds of those the services have.
template <class TPort> TListedPorts ListedPorts(const TPort& Port) {
    return {Port.NumDevs(), Port.TotalDevs()};
}

// The status line's words for lists that leave ports out.
QString LeftOutText(TListedPorts Output, TListedPorts Input) {
    QStringList Lists;
    if (Output.LeavesOut())
        Lists.append(QStringLiteral("%1 of %2 MIDI OUT").arg(Output.listed).arg(Output.total));
    if (Input.LeavesOut())
        Lists.append(QStringLiteral("%1 of %2 MIDI IN").arg(Input.listed).arg(Input.total));
    return QStringLiteral("Only %1 ports listed !").arg(Lists.join(QStringLiteral(" and ")));
}

// The status line's text for what a received block tells; none for nothing.
std::optional<QString> StatusOf(const TCaptureReport& Report) {
    const int Row = Report.modelRow.value_or(-1);
    QString Model; // none for a model byte outside the family
    if (Row >= 0 && Row < DeviceModelCount) {
        const std::string_view Name = DeviceModelNames[static_cast<std::size_t>(Row)];
        Model = QString::fromLatin1(Name.data(), static_cast<qsizetype>(Name.size()));
    }
    switch (Report.news) {
    case TCaptureNews::None:
        break;
    case TCaptureNews::DumpRequested:
        return QStringLiteral("Dump Request from %1 received !").arg(Model);
    case TCaptureNews::BankDumpRequested:
        return QStringLiteral("Bank Dump Request from %1 received !").arg(Model);
    case TCaptureNews::Detected:
        return QStringLiteral("%1 Detected !").arg(Model);
    case TCaptureNews::Receiving:
        return QStringLiteral("Receiving %1 data !").arg(Model);
    case TCaptureNews::TooLong:
        return QStringLiteral("Dump too long to receive !");
    case TCaptureNews::Foreign:
        return ForeignMessageText;
    }
    return std::nullopt;
}

// The row a port box's change names: the selected row, or for a typed text
// the row that reads exactly so; -1 when none does.
int ChangedRow(const QComboBox* Box) {
    const int Current = Box->currentIndex();
    if (Current >= 0 && Box->itemText(Current) == Box->currentText())
        return Current;
    return Box->findText(Box->currentText());
}

// The one local file that a drag carries; empty for anything else (several
// files, a web address, text).
QString DroppedFile(const QMimeData* Data) {
    if (Data == nullptr || !Data->hasUrls())
        return QString();
    const QList<QUrl> Urls = Data->urls();
    if (Urls.size() != 1 || !Urls.front().isLocalFile())
        return QString();
    return Urls.front().toLocalFile();
}

// The bytes of the name of the file that DroppedFile found. A file address
// carries them percent-encoded, also those that are no valid UTF-8, which
// the address's text replaces.
QByteArray DroppedPath(const QMimeData* Data) {
    const QUrl Url = Data->urls().front();
#ifndef _WIN32
    if (Url.host().isEmpty())
        return QByteArray::fromPercentEncoding(Url.path(QUrl::FullyEncoded).toLatin1());
#endif
    return QFile::encodeName(Url.toLocalFile());
}

// Why a dump file could not be read, for the File Error box: the reason
// velcadi-cli gives too.
QString ReadFailureReason(const TDumpFileStatus& Status) {
    return QString::fromLocal8Bit(DescribeReadFailure(Status));
}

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
    // The ports and the timer go first: once they are closed no handler runs
    // on another thread, and nothing is posted to a window being destroyed.
    FComponents.reset();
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

    CompareOpenDialog = new TFileDialog(TFileDialog::TKind::Open, FDialogs, this);
    CompareOpenDialog->setObjectName(QStringLiteral("CompareOpenDialog"));
    CompareOpenDialog->Title = QStringLiteral("Compare With Sysex File");
    CompareOpenDialog->DefaultExt = DumpFileExtension;
    CompareOpenDialog->Filter = DumpFileFilter;

    // "Compare..." offers what the current dump can be set beside.
    auto* CompareMenu = new QMenu(CompareSysex);
    CompareMenu->setObjectName(QStringLiteral("CompareMenu"));
    CompareWithFileAction = CompareMenu->addAction(QStringLiteral("With a Sysex &File..."));
    CompareWithFileAction->setObjectName(QStringLiteral("CompareWithFileAction"));
    CompareWithReadBackAction =
        CompareMenu->addAction(QStringLiteral("With the Device's &Read-back"));
    CompareWithReadBackAction->setObjectName(QStringLiteral("CompareWithReadBackAction"));
    CompareWithReadBackAction->setEnabled(false);
    CompareSysex->setMenu(CompareMenu);
    connect(CompareWithFileAction, &QAction::triggered, this, &TForm1::CompareWithFile);
    connect(CompareWithReadBackAction, &QAction::triggered, this, &TForm1::CompareWithReadBack);
    connect(CompareMenu, &QMenu::aboutToShow, this,
            [this] { CompareWithReadBackAction->setEnabled(FVerify->ReadBack().has_value()); });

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
    // A coarse timer may fire up to 5 % early: the head pause is a minimum.
    SysexHeadTimer->setTimerType(Qt::PreciseTimer);
    connect(SysexHeadTimer, &QTimer::timeout, this, &TForm1::SysexHeadTimerTimer);

    ReplyTimer = new QTimer(this);
    ReplyTimer->setObjectName(QStringLiteral("ReplyTimer"));
    ReplyTimer->setSingleShot(true);
    connect(ReplyTimer, &QTimer::timeout, this, &TForm1::ReplyTimerTimer);

    connect(MIDIOutComboBox, &TPortComboBox::DropDown, this, &TForm1::RefreshPorts);
    connect(MIDIInComboBox, &TPortComboBox::DropDown, this, &TForm1::RefreshPorts);

    PortWatch = new QTimer(this);
    PortWatch->setObjectName(QStringLiteral("PortWatch"));
    PortWatch->setInterval(PortWatchInterval);
    connect(PortWatch, &QTimer::timeout, this, &TForm1::PortWatchTimer);
    PortWatch->start();

    // Created in this order, destroyed in the reverse: the timer, whose ticks
    // send through MidiOut1, stops before the ports close.
    FComponents = std::make_unique<TComponent>(nullptr);
    MidiOut1 = new TMidiOut(FComponents.get());
    MidiOut1->Name = "MidiOut1";
    MidiIn1 = new TMidiIn(FComponents.get());
    MidiIn1->Name = "MidiIn1";
    SysexTimer = new TTempoTimer(FComponents.get());
    SysexTimer->Name = "SysexTimer";
    SysexTimer->SetTempo(SysexTimerStoredTempo);
    FSend = std::make_unique<TDumpSend>(*MidiOut1, SysexTimer->Tag);
    FVerify = std::make_unique<TDumpVerify>();
    // Told on the timer's and the input's threads; children of the window,
    // they outlive the components.
    FBytesLeft = new TPacedCaption(BytesToSend, this);
    FBytesReceived = new TPacedCaption(SysexReceiveCount, this);

    FReply = std::make_unique<TReplyCapture>(std::span<char, SysexBufferSize>(ReceiveBuffer),
                                             MidiIn1->Tag);
    // Bound while the port is closed and the timer stopped, as the components ask.
    MidiIn1->OnSysEx = [this](TObject* Sender, char* Data, int Size) {
        MidiIn1SysEx(Sender, Data, Size);
    };
    MidiIn1->OnShort = [this](TObject* Sender, unsigned char Status, unsigned char First,
                              unsigned char Second) {
        MidiIn1Short(Sender, Status, First, Second);
    };
    SysexTimer->OnTimer = [this](TObject* Sender, char Tick) { SysexTimerTimer(Sender, Tick); };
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

    // Read before the lists are made: a change meanwhile lists them again.
    FPorts.Listed(midiGetDeviceChanges());
    FillPortList(MIDIOutComboBox, Shown(ListedNames(*MidiOut1)));
    SetPortStatus(QStringLiteral("No MIDI Out Port Selected"), clRed);
    FillPortList(MIDIInComboBox, Shown(ListedNames(*MidiIn1)));
    // Ports left out of a list are said in place of the start text.
    const TListedPorts Outputs = ListedPorts(*MidiOut1), Inputs = ListedPorts(*MidiIn1);
    if (FPorts.LeftOutNews(Outputs, Inputs)) {
        SetStatus(LeftOutText(Outputs, Inputs), clRed);
        FPorts.LeftOutSaid(Outputs, Inputs);
    }
    SysexSendSpeedChange();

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

bool TForm1::LoadSysexFile(const QString& FileName) {
    return LoadSysexFile(QFile::encodeName(FileName));
}

bool TForm1::LoadSysexFile(const QByteArray& Path) {
    const TDumpFileStatus Status = ReadDumpFile(Path.constData(), FileScratch);
    if (!Status.Ok()) {
        // The answer changes nothing: the file is refused either way.
        (void)FDialogs.DetailedMessageBox(this, FileReadFailedText, FileErrorCaption,
                                          TMessageButtons::OkCancel, TMessageIcon::None,
                                          ReadFailureReason(Status));
        return false;
    }

    unsigned char Identifier;
    {
        std::lock_guard Lock(SendBufferMutex);
        std::memcpy(SendBuffer, FileScratch, Status.length);
        Identifier = static_cast<unsigned char>(SendBuffer[ModelByteIndex]);
    }
    const int Row = ModelRow(Identifier);
    EmulatedBox->setCurrentIndex(Row >= 0 && Row < DeviceModelCount ? Row : -1);
    return true;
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

    std::cerr << WriteFailureLine(Status, std::string_view(Path.constData(),
                                                           static_cast<std::size_t>(Path.size())))
              << std::endl;
    // Standard error is not where a window's user looks.
    (void)FDialogs.DetailedMessageBox(this,
                                      QString::fromStdString(WriteFailureHeading(Status)) +
                                          QStringLiteral("\n\n") + FileName,
                                      FileErrorCaption, TMessageButtons::Ok, TMessageIcon::None,
                                      QString::fromLocal8Bit(DescribeWriteFailure(Status)));
}

void TForm1::OpenSysexClick() {
    if (!SysexOpenDialog->Execute())
        return;
    const QString Path = SysexOpenDialog->FileName;
    if (!QFileInfo::exists(Path))
        return;

    OpenSysexFile(Path);
}

void TForm1::OpenSysexFile(const QString& FileName) {
    OpenSysexFile(FileName, QFile::encodeName(FileName));
}

void TForm1::OpenSysexFile(const QString& FileName, const QByteArray& Path) {
    const bool Loaded = LoadSysexFile(Path);

    // Also after a failed load: the dialog starts in that folder next time.
    const qsizetype Slash = FileName.lastIndexOf(QLatin1Char('/'));
    SysexOpenDialog->InitialDir = FileName.left(Slash + 1);
    // The title names the current dump's file: a refused one is not it.
    if (Loaded)
        setWindowTitle(QStringLiteral("Velcadi : ") + FileName.mid(Slash + 1));
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (!DroppedFile(Event->mimeData()).isEmpty())
        Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    const QString FileName = DroppedFile(Event->mimeData());
    if (FileName.isEmpty())
        return;
    const QByteArray Path = DroppedPath(Event->mimeData());
    Event->acceptProposedAction();
    // Not inside the drop: a File Error box would hold the dragging program
    // until it is closed.
    QMetaObject::invokeMethod(
        this, [this, FileName, Path] { OpenSysexFile(FileName, Path); }, Qt::QueuedConnection);
}

void TForm1::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape && FSend->Running()) {
        StopPacedSend();
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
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

void TForm1::FillPortList(QComboBox* Box, const QStringList& Names, int Selected) {
    Box->clear();
    Box->addItems(Names);
    Box->addItem(NoPortRow);
    Box->setCurrentIndex(Selected >= 0 ? Selected : static_cast<int>(Names.size()));
}

void TForm1::EnableRequest() {
    const bool Free = MidiOut1->Using() && MidiIn1->Using() && !FSend->Running();
    RequestSysexDump->setEnabled(Free);
    VerifySysex->setEnabled(Free && !FVerify->Active());
}

void TForm1::SetPortStatus(const QString& Text, const QColor& Colour) {
    FPortColour = Colour;
    FForeignSaid = false;
    SetStatus(Text, Colour);
}

void TForm1::SetStatus(const QString& Text, const QColor& Colour) {
    QPalette Palette = StatusLabel->palette();
    Palette.setColor(QPalette::WindowText, Colour);
    StatusLabel->setPalette(Palette);
    SetStatusText(Text);
}

void TForm1::SetStatusText(const QString& Text) {
    SetCaption(StatusLabel, Text);
    StatusLabel->setToolTip(QString()); // the words of a status before it
    FStatusShowsStoppedSend = false;
}

void TForm1::ShowSendStopped(int Sent) {
    SetStatus(SendStoppedPrefix + QStringLiteral("%1 bytes !").arg(Sent), clRed);
    FStatusShowsStoppedSend = true;
}

// Opens row Row of a port list as choosing it does: the row after the ports
// ("None") leaves the port closed; another row opens that port. Says in the
// status line how it went; true once the port is open. Window thread.
template <class TPort> bool TForm1::OpenPortRow(TPort& Port, int Row, const TPortTexts& Texts) {
    if (Row == Port.NumDevs()) {
        SetPortStatus(Texts.none, clRed);
        return false;
    }
    Port.SetPort(Row);
    Port.SetUsing(true);
    if (Port.OpenResult() != MMSYSERR_NOERROR) {
        // The status keeps its text; the system's words are its tool tip.
        const QString Why = QString::fromStdString(Port.OpenFailure());
        Port.SetUsing(false); // in use only once opened
        SetPortStatus(Texts.notReady, clRed);
        StatusLabel->setToolTip(Why);
        return false;
    }
    SetPortStatus(Texts.selected, clTeal);
    return true;
}

bool TForm1::OpenOutputRow(int Row) {
    static const TPortTexts Texts{QStringLiteral("No MIDI OUT Port Selected"),
                                  QStringLiteral("MIDI OUT Port Selected ..."),
                                  QStringLiteral("MIDI OUT Port not ready!")};
    // "None" stops a paced send; another port takes over the rest of it.
    if (Row == MidiOut1->NumDevs())
        StopPacedSend();
    MidiOut1->SetUsing(false);
    const bool Ready = OpenPortRow(*MidiOut1, Row, Texts);
    // The sends need the output open, the request both ports.
    SendToKorbane->setEnabled(Ready);
    SlowSendToKorbane->setEnabled(Ready);
    EnableRequest();
    return Ready;
}

bool TForm1::OpenInputRow(int Row) {
    static const TPortTexts Texts{QStringLiteral("No MIDI IN Port Selected"),
                                  QStringLiteral("MIDI IN Port Selected ..."),
                                  QStringLiteral("MIDI IN Port not ready!")};
    CloseInput();
    const bool Ready = OpenPortRow(*MidiIn1, Row, Texts);
    EnableRequest();
    return Ready;
}

void TForm1::MIDIOutComboBoxChange() {
    const int Row = ChangedRow(MIDIOutComboBox);
    FPorts.Output().Choose(ListedName(*MidiOut1, Row)); // replaces a port waited for
    OpenOutputRow(Row);
}

void TForm1::MIDIInComboBoxChange() {
    const int Row = ChangedRow(MIDIInComboBox);
    FPorts.Input().Choose(ListedName(*MidiIn1, Row));
    OpenInputRow(Row);
}

int TForm1::TakeSendCopy() {
    std::lock_guard Lock(SendBufferMutex);
    const int Length = DumpLength(SendBuffer);
    std::memcpy(FSend->Copy().data(), SendBuffer, static_cast<std::size_t>(Length));
    return Length;
}

void TForm1::PostPacedSendEnd(int Left, const TSendEnd& Outcome) {
    QMetaObject::invokeMethod(
        this,
        [this, Left, Outcome] {
            FBytesLeft->Show(QString::number(Left)); // not held back by the count's pace
            if (Outcome.kind != TSendEnd::TKind::Done)
                ShowSendStopped(Outcome.sent);
            if (FVerify->Sending())
                VerifySendEnded(Outcome);
            EnableRequest();
        },
        Qt::QueuedConnection);
}

// The whole dump as one block.
void TForm1::SendSysexToKorbaneExecute() {
    if (!FSend->Claim())
        return; // a paced send runs: its copy is in use, and two dumps would mix on the wire
    FSend->Start(TakeSendCopy(), false);
    ShowSendEnd(FSend->Outcome());
}

void TForm1::SendToKorbaneClick() {
    SendSysexToKorbane->trigger();
}

// Starts the paced send and returns once the head is out, the pause is over
// and the tempo timer runs. A start while a send runs is ignored.
void TForm1::SlowSendSysexToKorbaneExecute() {
    if (!FSend->Claim())
        return;
    RunPacedSend(TakeSendCopy());
}

void TForm1::RunPacedSend(int Length) {
    if (FSend->Start(Length, true) == TSendStart::Ended) {
        ShowSendEnd(FSend->Outcome());
        return;
    }
    // A request between two blocks would cut the dump on the wire.
    EnableRequest();
    SysexHeadDelay(HeadPauseWait);
    if (!FSend->EndPause()) {
        ShowSendEnd(FSend->Outcome()); // stopped in the pause: only the head went out
        EnableRequest();
        return;
    }
    SysexTimer->SetEnabled(true);
}

void TForm1::ShowSendEnd(const TSendEnd& Outcome) {
    switch (Outcome.kind) {
    case TSendEnd::TKind::Done:
        break;
    case TSendEnd::TKind::Uncarried:
        SetStatus(UncarriedText, clRed);
        break;
    case TSendEnd::TKind::Failed:
        // A block that was never handed over (to a closed port, or one or two
        // bytes, too short for the port) is no failure.
        if (!FSend->Paced() && Outcome.why == TMidiOut::TSysExResult::NotSent)
            break;
        [[fallthrough]];
    case TSendEnd::TKind::Stopped:
        if (FSend->Paced()) // the count stays at the bytes that had still to go
            FBytesLeft->Show(QString::number(FSend->Length() - Outcome.sent));
        ShowSendStopped(Outcome.sent);
        break;
    }
}

void TForm1::StopPacedSend() {
    if (FSend->Running())
        FSend->RequestStop();
}

void TForm1::SlowSendToKorbaneClick() {
    SlowSendSysexToKorbane->trigger();
}

void TForm1::SysexHeadDelay(int Milliseconds) {
    SysexHeadTimer->setInterval(Milliseconds);
    SysexHeadTimer->start();
    while (SysexHeadTimer->isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TForm1::SysexHeadTimerTimer() {
    SysexHeadTimer->stop();
}

void TForm1::SysexTimerTimer(TObject* /*Sender*/, char /*Tick*/) {
    const TPacedStep Step = FSend->Tick();
    if (Step == TPacedStep::More) {
        FBytesLeft->Post(QString::number(SysexTimer->Tag));
        return;
    }
    SysexTimer->SetEnabled(false);
    // The count stays at the bytes that had still to go.
    const int Left = SysexTimer->Tag;
    const TSendEnd Outcome = FSend->Outcome();
    // Only now: a new start may enable the timer again once it has stopped.
    FSend->Finish();
    PostPacedSendEnd(Left, Outcome);
}

void TForm1::SysexSendSpeedChange() {
    SysexTimer->SetTempo(SpeedToTempo(SysexSendSpeed->value()));
}

// Every captured dump, a reply or not, becomes the current dump when it is
// whole (TReplyCapture judges it).
void TForm1::MidiIn1SysEx(TObject* /*Sender*/, char* SysExAdd, int MsgSize) {
    const TReplyBlock Block = FReply->Receive(SysExAdd, MsgSize, MidiIn1->DamageCount());
    const TCaptureReport& Report = Block.report;
    const bool Damaged = Block.damaged;
    // A verify's read-back is compared with the dump sent, never taken for it.
    const bool ForVerify = Block.endsReply && FReplyForVerify.load();
    if (Report.done && !Damaged && !ForVerify) {
        std::lock_guard Lock(SendBufferMutex);
        std::memcpy(SendBuffer, Report.dump.data(), Report.dump.size());
    }

    if (Report.modelRow || Report.news != TCaptureNews::None) {
        const std::optional<int> Row = Report.modelRow;
        const std::optional<QString> Status = StatusOf(Report);
        // What went wrong is red; the device's news take the colour the ports left.
        const bool Foreign = Report.news == TCaptureNews::Foreign;
        const bool Failure = Report.TooLong() || Foreign;
        QMetaObject::invokeMethod(
            this,
            [this, Row, Status, Failure, Foreign] {
                if (Row)
                    EmulatedBox->setCurrentIndex(*Row);
                // Other devices' traffic is said once: a chatty one must not
                // hide what the user's own request or send came to.
                if (Foreign && std::exchange(FForeignSaid, true))
                    return;
                if (Status)
                    SetStatus(*Status, Failure ? clRed : FPortColour);
            },
            Qt::QueuedConnection);
    }
    if (Report.count)
        FBytesReceived->Post(QString::number(*Report.count));
    // Only the reply's own blocks keep a request's wait going, and its end
    // ends it: other traffic on the input cannot hold it open.
    if (Block.ofReply) {
        const bool Ended = Block.endsReply;
        QMetaObject::invokeMethod(
            this,
            [this, Ended] {
                if (!ReplyTimer->isActive())
                    return;
                if (Ended)
                    ReplyTimer->stop();
                else
                    ReplyTimer->start(ReplyWait);
            },
            Qt::QueuedConnection);
    }
    if (ForVerify) {
        const QByteArray ReadBack =
            Report.done ? QByteArray(Report.dump.data(), DumpLength(Report.dump.data()))
                        : QByteArray();
        const bool Whole = Report.done && !Damaged;
        QMetaObject::invokeMethod(
            this,
            [this, ReadBack, Whole, TooLong = Report.TooLong()] {
                if (TooLong)
                    EndVerify();
                else
                    VerifyReadBack(ReadBack, !Whole);
            },
            Qt::QueuedConnection);
        if (Report.done && !Damaged)
            FBytesReceived->Post(QStringLiteral("Done !!"), TPacedCaption::TWhen::End);
    } else if (Damaged) {
        QMetaObject::invokeMethod(
            this, [this] { SetStatus(DumpDamagedText, clRed); }, Qt::QueuedConnection);
    } else if (Report.done) {
        FBytesReceived->Post(QStringLiteral("Done !!"), TPacedCaption::TWhen::End);
    }
}

void TForm1::MidiIn1Short(TObject* /*Sender*/, unsigned char /*Status*/, unsigned char /*First*/,
                          unsigned char /*Second*/) {}

// The request lives on this stack: SysEx returns only once the device has taken it.
void TForm1::RequestSysexDumpClick() {
    // Between two blocks of a paced send it would cut the dump on the wire:
    // the device would drop it and take the rest as stray bytes.
    if (FSend->Running())
        return;
    (void)SendDumpRequest();
}

bool TForm1::SendDumpRequest() {
    namespace k = velcadi::korbane;
    const unsigned char Model = ModelIdentifier(EmulatedBox->currentIndex());
    auto Request = k::ShortMessage(Model, k::CommandDumpRequest);
    FReply->Arm(MidiIn1->DamageCount(), Model);
    FForeignSaid = false;
    MidiOut1->SysEx(reinterpret_cast<char*>(Request.data()), static_cast<int>(Request.size()));
    if (!MidiOut1->LastSysExSent())
        return false;
    FReplyModel = EmulatedBox->currentText();
    ReplyTimer->start(ReplyWait);
    return true;
}

void TForm1::VerifySysexClick() {
    if (!MidiOut1->Using() || !MidiIn1->Using() || !FSend->Claim())
        return;
    const int Length = TakeSendCopy();
    FVerify->Begin({FSend->Copy().data(), static_cast<std::size_t>(Length)});
    EnableRequest();
    RunPacedSend(Length);
    // Ended already (refused, failed, or stopped in its pause): no tick will tell.
    if (FVerify->Sending() && !FSend->Running())
        VerifySendEnded(FSend->Outcome());
}

void TForm1::VerifySendEnded(const TSendEnd& Outcome) {
    FVerify->Sent();
    // A send that did not go out whole has said why in the status line.
    if (Outcome.kind != TSendEnd::TKind::Done) {
        EndVerify();
        return;
    }
    AskForReadBack();
}

void TForm1::AskForReadBack() {
    FReplyForVerify.store(true);
    if (SendDumpRequest())
        return;
    EndVerify();
    SetStatus(VerifyRequestFailedText, clRed);
}

void TForm1::EndVerify() {
    FVerify->End();
    FReplyForVerify.store(false);
    EnableRequest();
}

void TForm1::VerifyReadBack(const QByteArray& ReadBack, bool Damaged) {
    if (!FVerify->Active())
        return;
    FReplyForVerify.store(false);
    if (Damaged) {
        if (FVerify->Damaged().step == TDumpVerify::TStep::AskAgain)
            AskForReadBack();
        else {
            SetStatus(DumpDamagedText, clRed);
            EnableRequest();
        }
        return;
    }
    const TDumpVerify::TJudgement Judged =
        FVerify->Judge({ReadBack.constData(), static_cast<std::size_t>(ReadBack.size())});
    EnableRequest();
    if (Judged.step == TDumpVerify::TStep::Same)
        SetStatus(QStringLiteral("Verified: %1 holds this dump exactly !").arg(FReplyModel),
                  clTeal);
    else if (Judged.count == 1)
        SetStatus(QStringLiteral("Verify failed: 1 byte differs, at offset %1 !").arg(Judged.first),
                  clRed);
    else
        SetStatus(QStringLiteral("Verify failed: %1 bytes differ, the first at offset %2 !")
                      .arg(Judged.count)
                      .arg(Judged.first),
                  clRed);
}

void TForm1::CompareWithFile() {
    // Where dumps were opened last, as the open dialog starts.
    CompareOpenDialog->InitialDir = SysexOpenDialog->InitialDir;
    if (!CompareOpenDialog->Execute())
        return;
    const QByteArray Path = QFile::encodeName(CompareOpenDialog->FileName);
    const TDumpFileStatus Status = ReadDumpFile(Path.constData(), FileScratch);
    if (!Status.Ok()) {
        (void)FDialogs.DetailedMessageBox(this, FileReadFailedText, FileErrorCaption,
                                          TMessageButtons::Ok, TMessageIcon::None,
                                          ReadFailureReason(Status));
        return;
    }
    const QByteArray Other(FileScratch, DumpLength(FileScratch));
    const QString Name = CompareOpenDialog->FileName.mid(
        CompareOpenDialog->FileName.lastIndexOf(QLatin1Char('/')) + 1);
    ShowCompare(Other, Name);
}

void TForm1::CompareWithReadBack() {
    if (const auto& ReadBack = FVerify->ReadBack())
        ShowCompare(QByteArray(ReadBack->data(), static_cast<qsizetype>(ReadBack->size())),
                    QStringLiteral("%1's read-back").arg(FReplyModel));
}

void TForm1::ShowCompare(const QByteArray& Other, const QString& Name) {
    QByteArray Current;
    {
        std::lock_guard Lock(SendBufferMutex);
        Current = QByteArray(SendBuffer, DumpLength(SendBuffer));
    }
    // Beside the window, not in its way: it closes and goes by itself.
    auto* View = new TCompareView(Current, Other, Name, this);
    View->setWindowFlag(Qt::Window);
    View->setAttribute(Qt::WA_DeleteOnClose);
    View->show();
    View->activateWindow(); // its keys are the user's next
    View->raise();
}

void TForm1::LoseOutput(std::string Name) {
    FPorts.Output().Lose(std::move(Name));
    // The next tick stops the send and says how many bytes went.
    StopPacedSend();
    MidiOut1->SetUsing(false);
    // How far a stopped send got is what the user needs most: it stays shown.
    if (!FStatusShowsStoppedSend)
        SetPortStatus(QStringLiteral("MIDI OUT Port lost !"), clRed);
    SendToKorbane->setEnabled(false);
    SlowSendToKorbane->setEnabled(false);
    if (FVerify->Active())
        EndVerify();
    EnableRequest();
}

void TForm1::CloseInput() {
    MidiIn1->SetUsing(false);
    if (FVerify->Active())
        EndVerify();
    // The input thread is idle now.
    FReply->Reset();
    // A request's wait belongs to the port it was made on.
    ReplyTimer->stop();
}

void TForm1::LoseInput(std::string Name) {
    FPorts.Input().Lose(std::move(Name));
    CloseInput();
    if (!FStatusShowsStoppedSend)
        SetPortStatus(QStringLiteral("MIDI IN Port lost !"), clRed);
    EnableRequest();
}

void TForm1::LoseGonePorts() {
    if (MidiOut1->Using() && MidiOut1->PortGone())
        LoseOutput(ListedName(*MidiOut1, MidiOut1->Port()));
    if (MidiIn1->Using() && MidiIn1->PortGone())
        LoseInput(ListedName(*MidiIn1, MidiIn1->Port()));
}

void TForm1::PortWatchTimer() {
    LoseGonePorts();
    // Not under the user's pointer: rows that move while a list is open could
    // turn a click into another port's. The change is listed once it closes.
    const bool ListOpen =
        MIDIOutComboBox->view()->isVisible() || MIDIInComboBox->view()->isVisible();
    if (!ListOpen && FPorts.Behind(midiGetDeviceChanges()))
        RefreshPorts();
}

void TForm1::RefreshPorts() {
    // Read before the lists are made: a change meanwhile lists them again.
    FPorts.Listed(midiGetDeviceChanges());
    const bool WasOpen[] = {MidiOut1->Using(), MidiIn1->Using()};
    // A port that went is said lost before the list stops showing it.
    LoseGonePorts();
    MidiOut1->RefreshDevices();
    MidiIn1->RefreshDevices();

    const std::vector<std::string> OutNames = ListedNames(*MidiOut1);
    const std::vector<std::string> InNames = ListedNames(*MidiIn1);
    const TPortRefresh Out = FPorts.Output().Refresh(MidiOut1->Using(), MidiOut1->Port(), OutNames);
    const TPortRefresh In = FPorts.Input().Refresh(MidiIn1->Using(), MidiIn1->Port(), InNames);
    if (Out.lose)
        LoseOutput(FPorts.Output().Name());
    if (In.lose)
        LoseInput(FPorts.Input().Name());
    FillPortList(MIDIOutComboBox, Shown(OutNames), Out.selected);
    FillPortList(MIDIInComboBox, Shown(InNames), In.selected);
    // Ports newly left out of a list are said, unless the status says that a
    // port was lost or comes back now, or how far a send got, which matter
    // more: then they are said when the lists are made next.
    const bool PortNews = (WasOpen[0] && !MidiOut1->Using()) || (WasOpen[1] && !MidiIn1->Using()) ||
                          Out.reopen >= 0 || In.reopen >= 0;
    const TListedPorts Outputs = ListedPorts(*MidiOut1), Inputs = ListedPorts(*MidiIn1);
    if (FPorts.LeftOutNews(Outputs, Inputs) && !PortNews && !FStatusShowsStoppedSend) {
        SetStatus(LeftOutText(Outputs, Inputs), clRed);
        FPorts.LeftOutSaid(Outputs, Inputs);
    }

    // A lost port that is back: opened again as if the user chose it, which
    // says so in the status and sets the buttons. One that will not open yet
    // stays waited for.
    if (Out.reopen >= 0 && OpenOutputRow(Out.reopen))
        FPorts.Output().Choose(OutNames[static_cast<std::size_t>(Out.reopen)]);
    if (In.reopen >= 0 && OpenInputRow(In.reopen))
        FPorts.Input().Choose(InNames[static_cast<std::size_t>(In.reopen)]);
}

void TForm1::ReplyTimerTimer() {
    if (FVerify->Active() && FReplyForVerify.load()) {
        FReply->Drop();
        // A read-back cut off on the way is asked for again, as a damaged one.
        if (FReply->ReplyDamaged(MidiIn1->DamageCount())) {
            VerifyReadBack(QByteArray(), true);
            return;
        }
        EndVerify();
    }
    // A reply cut off on the way, or whose bytes were counted lost, is damage, not silence.
    if (FReply->ReplyDamaged(MidiIn1->DamageCount()))
        SetStatus(DumpDamagedText, clRed);
    else
        SetStatus(QStringLiteral("No reply from %1 !").arg(FReplyModel), clRed);
    FReply->Drop();
}
