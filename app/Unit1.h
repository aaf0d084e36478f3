#pragma once

#include "ui_TForm1.h"

#include <QString>
#include <QWidget>

class QAction;
class QActionGroup;
class QTimer;
class TDialogs;
class TFileDialog;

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
    QActionGroup* SendActionList = nullptr;
    QAction* SendSysexToKorbane = nullptr;
    QAction* SlowSendSysexToKorbane = nullptr;
    QTimer* SysexHeadTimer = nullptr;

    // Reads a dump file into SendBuffer and selects its model. A file that
    // cannot be used as a dump leaves SendBuffer and the model row untouched
    // and is reported in a "File Error" box.
    void LoadSysexFile(const QString& FileName);
    // Writes the current dump to FileName, replacing the file only once the
    // new one is complete. A failure is reported on standard error and in a box.
    void SaveSysexFile(const QString& FileName);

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

    void SendSysexToKorbaneExecute();
    void SendToKorbaneClick();
    void SlowSendSysexToKorbaneExecute();
    void SlowSendToKorbaneClick();
    void RequestSysexDumpClick();
    void SysexSendSpeedChange();
    void SysexHeadTimerTimer();

private:
    void CreateComponents();

    TDialogs& FDialogs;
};

// The one main window, set before FormCreate runs.
extern TForm1* Form1;
