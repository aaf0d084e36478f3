#pragma once

#include "app/Dialogs.h"

#include <QStringList>

// The dialogs of the running program: QFileDialog and QMessageBox.
class TQtDialogs : public TDialogs {
public:
    std::optional<QString> ExecuteFileDialog(QWidget* parent, const TFileDialog& dialog) override;
    TModalResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                            TMessageButtons buttons, TMessageIcon icon) override;
    TModalResult DetailedMessageBox(QWidget* parent, const QString& text, const QString& caption,
                                    TMessageButtons buttons, TMessageIcon icon,
                                    const QString& detail) override;
};

// Turns a filter of "description|patterns" pairs ("Belmic sysex file|*.syx|Any File|*.*")
// into Qt's name filters ("Belmic sysex file (*.syx)", "Any File (*)"). "*.*" becomes
// "*" so that files without a dot are listed too.
QStringList NameFilters(const QString& filter);
