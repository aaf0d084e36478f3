#pragma once

#include <QObject>
#include <QString>

class TDialogs;
class QWidget;

// An open or save dialog as a component of the window: its settings live
// here between uses, Execute shows it through the dialog seam.
class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class TKind { Open, Save };

    // Owner is the window: it parents the dialog when shown and owns this object.
    TFileDialog(TKind Kind, TDialogs& Dialogs, QWidget* Owner);

    TKind Kind() const { return FKind; }

    QString Title;
    QString DefaultExt; // added to a typed name that has no extension, without the dot
    QString FileName;   // the name offered; after Execute, the chosen full path
    QString Filter;     // "description|patterns" pairs joined by '|'
    QString InitialDir; // folder the dialog starts in, with its trailing '/'

    // Shows the dialog; true with FileName set when the user chose a file.
    // Called on the window thread.
    bool Execute();

private:
    TKind FKind;
    TDialogs& FDialogs;
    QWidget* FOwner;
};
