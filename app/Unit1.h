#pragma once

#include "ui_TForm1.h"

#include "app/DumpBuffers.h"
#include "app/PacedSend.h"
#include "app/PortKeeper.h"
#include "midi/mmsystem.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QTimer;
class TComponent;
class TDialogs;
class TDumpSend;
class TDumpVerify;
struct TSendEnd;
class TPacedCaption;
class TReplyCapture;
class TFileDialog;
class TMidiIn;
class TMidiOut;
class TObject;
class TTempoTimer;

// The main window. Its controls, their places, texts and bindings come from
// resources/TForm1.ui (the Ui_TForm1 members: PageControl1, FileSheet,
// StatusLabel, EmulatedBox, ...); the components a form file cannot hold are
// made by CreateComponents. Every member runs on the window thread unless its
// comment says otherwise.
class TForm1 : public QWidget, public Ui_TForm1 {
    Q_OBJECT
public:
    // Builds the window from its form, creates its components and runs
    // FormCreate. Dialogs shows every file dialog and message box.
    explicit TForm1(TDialogs& Dialogs, QWidget* Parent = nullptr);
    ~TForm1() override;

    // Components the form file cannot hold.
    TFileDialog* SysexOpenDialog = nullptr;
    TFileDialog* SysexSaveDialog = nullptr;
    TFileDialog* CompareOpenDialog = nullptr;
    // The entries of "Compare...": the read-back's once a verify has one.
    QAction* CompareWithFileAction = nullptr;
    QAction* CompareWithReadBackAction = nullptr;
    QActionGroup* SendActionList = nullptr;
    QAction* SendSysexToKorbane = nullptr;
    QAction* SlowSendSysexToKorbane = nullptr;
    QTimer* SysexHeadTimer = nullptr;
    // Owned through FComponents, which destroys them before any widget goes.
    TMidiOut* MidiOut1 = nullptr;
    TMidiIn* MidiIn1 = nullptr;        // Tag: the receive count, -1 once a capture has finished
    TTempoTimer* SysexTimer = nullptr; // Tag: the bytes a paced send has still to send

    // How long a dump request waits for the device's first SysEx block, and
    // then for each next one, before it says there is no reply (ms). Tests
    // shorten it.
    int ReplyWait = 3000;
    // The pause between a paced send's head and its first tick (ms). Tests shorten it.
    int HeadPauseWait = HeadPause;
    QTimer* ReplyTimer = nullptr;
    // Looks at the open ports now and then: a port that has gone is said.
    QTimer* PortWatch = nullptr;

    // The status line's two colours.
    static inline const QColor clRed{255, 0, 0};
    static inline const QColor clTeal{0, 128, 128};

    // Reads a dump file into SendBuffer and selects its model. A file that
    // is not a dump (ReadDumpFile's rule, as velcadi-cli's) leaves SendBuffer
    // and the model row untouched, is reported in a "File Error" box with the
    // reason, and gives false. Path is the file's name as the bytes the file
    // system takes; the QString form takes the name in the locale's encoding.
    // Window thread.
    bool LoadSysexFile(const QByteArray& Path);
    bool LoadSysexFile(const QString& FileName);
    // Opens FileName as "Open Sysex File" does with the file the user picked:
    // loads it as LoadSysexFile does, then, once it is loaded, names it in
    // the title; the open dialog starts in its folder next time either way. The file given at start
    // and a file dropped on the window come here. FileName is what the title
    // shows; Path, where given, the bytes of the same name that the file is
    // read by (a name that is not valid in the locale's encoding is shown
    // with its odd bytes replaced). Window thread.
    void OpenSysexFile(const QString& FileName, const QByteArray& Path);
    void OpenSysexFile(const QString& FileName);
    // Writes the current dump to FileName, replacing the file only once the
    // new one is complete. A failure is reported on standard error (the file
    // and why) and in a box. Window thread.
    void SaveSysexFile(const QString& FileName);

    // Returns after Milliseconds while the window goes on handling its events.
    void SysexHeadDelay(int Milliseconds);

    // Called on the tempo timer's thread: one step of the paced send. Posts
    // its widget updates to the window thread.
    void SysexTimerTimer(TObject* Sender, char Tick);
    // Called on the input thread for every SysEx block: posts what it shows,
    // in order, to the window thread.
    void MidiIn1SysEx(TObject* Sender, char* SysExAdd, int MsgSize);
    // Called on the input thread: short messages change nothing.
    void MidiIn1Short(TObject* Sender, unsigned char Status, unsigned char First,
                      unsigned char Second);

public slots:
    void FormCreate();
    void HomePageLabelClick();
    void TestKnobChange();

    void OpenSysexClick();
    void StoreSysexClick();
    void FileListBoxDblClick();

    // Bound to the user's changes only: activated() and the typed text.
    void MIDIOutComboBoxChange();
    void MIDIInComboBoxChange();

    // The fast send: the current dump as one block.
    void SendSysexToKorbaneExecute();
    void SendToKorbaneClick();
    // The paced send; ignored while one runs. Dumps under 13 bytes go out
    // whole. It stops at the first block that does not go out, and says so.
    void SlowSendSysexToKorbaneExecute();
    void SlowSendToKorbaneClick();
    void RequestSysexDumpClick();
    // Sends the current dump as "Send Sysex" does, then asks the device for
    // its dump and compares the two byte for byte; says in the status line
    // whether the device holds exactly the dump. The read-back never becomes
    // the current dump. A damaged read-back is asked for again, 3 times in all.
    void VerifySysexClick();
    // Shows the current dump beside a dump file the user picks, or beside the
    // last verify's read-back, in a compare view of its own.
    void CompareWithFile();
    void CompareWithReadBack();
    void SysexSendSpeedChange();
    void SysexHeadTimerTimer();
    // Stops a paced send that runs (its head pause included) before its next
    // block: the count stays where it was and the status says how many bytes
    // went. Does nothing when none runs.
    void StopPacedSend();
    // The dump request's wait ran out: says so and drops the capture.
    void ReplyTimerTimer();
    // Closes an open port that has gone for good (its device unplugged, its
    // server stopped) and says so in red; a paced send to it stops. The
    // buttons follow as for a port that is not ready. When a MIDI system has
    // said that its ports changed, the port lists are made again
    // (RefreshPorts), once neither list is open.
    void PortWatchTimer();
    // Makes both port lists again from the ports there are now, when the user
    // opens a box's list and when a MIDI system says its ports changed. An
    // open port stays open and selected by its name, a send or a capture on
    // it goes on; an open port no longer listed is said lost. A lost port
    // listed again under its name is selected and opened again, as the user
    // would choose it. "None" stays the last row.
    void RefreshPorts();

protected:
    // A drag of one local file is accepted; its drop opens it through
    // OpenSysexFile once the drop has ended.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    // Escape stops a paced send.
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void CreateComponents();
    // Lists Names and the "None" row after them, and selects row Selected,
    // or "None" when Selected is -1.
    void FillPortList(QComboBox* Box, const QStringList& Names, int Selected = -1);
    // The status texts of one port list.
    struct TPortTexts {
        QString none;
        QString selected;
        QString notReady;
    };
    template <class TPort> bool OpenPortRow(TPort& Port, int Row, const TPortTexts& Texts);
    // Open row Row of the output or input list, as the user's choice of it
    // does, and set the buttons that need the port; true once it is open.
    bool OpenOutputRow(int Row);
    bool OpenInputRow(int Row);
    // Closes the open output or input, says in red that it is lost, and keeps
    // Name to open it again once it is listed again.
    void LoseOutput(std::string Name);
    // Closes the input and forgets what belonged to it: its damage count, a
    // request's wait, a capture to drop.
    void CloseInput();
    void LoseInput(std::string Name);
    // Loses each open port whose device says it has gone.
    void LoseGonePorts();
    void SetStatus(const QString& Text, const QColor& Colour);
    // A port's state: its colour is the one the device's news are shown in.
    void SetPortStatus(const QString& Text, const QColor& Colour);
    // The request needs both ports open, and no paced send between whose
    // blocks it would go out.
    void EnableRequest();
    // The status line's text in the colour it has.
    void SetStatusText(const QString& Text);
    // Says in red that a send stopped after Sent bytes; the status then keeps
    // it when a port is lost, as how far a send got is what the user needs most.
    void ShowSendStopped(int Sent);
    // Copies the current dump into the send's copy under SendBufferMutex; its length.
    int TakeSendCopy();
    // Says how a send that ended on this thread went: nothing when it was
    // done, in red when it was refused, failed or stopped.
    void ShowSendEnd(const TSendEnd& End);
    // Timer thread: a paced send has ended with Left bytes still to go; the
    // window shows the count at once, and says how the send ended.
    void PostPacedSendEnd(int Left, const TSendEnd& Outcome);
    // The paced send of the Length bytes of the send's copy, once claimed.
    void RunPacedSend(int Length);
    // Sends the dump request for the selected model and starts its wait; false
    // when it did not go out.
    bool SendDumpRequest();
    // A verify's steps: its send has ended; its read-back is asked for; it
    // came (whole or damaged); it ends without a verdict.
    void VerifySendEnded(const TSendEnd& Outcome);
    void AskForReadBack();
    void VerifyReadBack(const QByteArray& ReadBack, bool Damaged);
    void EndVerify();
    void ShowCompare(const QByteArray& Other, const QString& Name);

    TDialogs& FDialogs;
    std::unique_ptr<TComponent> FComponents; // owner of MidiOut1, MidiIn1 and SysexTimer
    std::unique_ptr<TReplyCapture> FReply;   // the input thread's, but Arm, Drop and Reset

    // The send that runs, fast or paced, with its own copy of the dump: the
    // window's, but its ticks on the tempo timer's thread.
    std::unique_ptr<TDumpSend> FSend;
    // The verify that runs, or ran last (its read-back stays for a compare).
    std::unique_ptr<TDumpVerify> FVerify;
    // Read on the input thread: the reply that ends next is a verify's read-back.
    std::atomic<bool> FReplyForVerify{false};

    // The ports the lists keep: chosen, or lost and waited for.
    TPortKeeper FPorts;
    // The status line says how far a stopped send got (ShowSendStopped).
    bool FStatusShowsStoppedSend = false;

    // The counts of bytes left to send and received, which the timer's and
    // the input's threads tell far more often than they can be read.
    TPacedCaption* FBytesLeft = nullptr;
    TPacedCaption* FBytesReceived = nullptr;

    // The model a dump request named, for the no-reply status.
    QString FReplyModel;
    // The colour of the last port state the status line showed.
    QColor FPortColour = clRed;
    // Another device's message was said since the last request or port change.
    bool FForeignSaid = false;
};

// The one main window, set before FormCreate runs.
extern TForm1* Form1;
