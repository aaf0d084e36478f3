#pragma once

#include "app/Dialogs.h"

#include <QStringList>

// The dialogs of the running program: QFileDialog and QMessageBox.
class TQtDialogs : public TDialogs {
public:
    std::optional<QString> ExecuteFileDialog(QWidget* Parent, const TFileDialog& Dialog) override;
    TModalResult MessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                            TMessageButtons Buttons, TMessageIcon Icon) override;
    TModalResult DetailedMessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                                    TMessageButtons Buttons, TMessageIcon Icon,
                                    const QString& Detail) override;
};

// Turns a filter of "description|patterns" pairs ("Belmic sysex file|*.syx|Any File|*.*")
// into Qt's name filters ("Belmic sysex file (*.syx)", "Any File (*)"). "*.*" becomes
// "*" so that files without a dot are listed too.
QStringList NameFilters(const QString& Filter);
