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
    TFileDialog(TKind kind, TDialogs& dialogs, QWidget* owner);

    TKind Kind() const { return kind_; }

    // The properties of the window's file dialogs, under their own names.
    // NOLINTBEGIN(readability-identifier-naming)
    QString Title;
    QString DefaultExt; // added to a typed name that has no extension, without the dot
    QString FileName;   // the name offered; after Execute, the chosen full path
    QString Filter;     // "description|patterns" pairs joined by '|'
    QString InitialDir; // folder the dialog starts in, with its trailing '/'
    // NOLINTEND(readability-identifier-naming)

    // Shows the dialog; true with FileName set when the user chose a file.
    // Called on the window thread.
    bool Execute();

private:
    TKind kind_;
    TDialogs& dialogs_;
    QWidget* owner_;
};
