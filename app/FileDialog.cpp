/*
 * Passes itself to the dialog seam as the settings and stores the answer; a cancelled dialog
 * leaves FileName as it was.
 */
#include "app/FileDialog.h"

#include "app/Dialogs.h"

#include <QWidget>

TFileDialog::TFileDialog(TKind kind, TDialogs& dialogs, QWidget* owner)
    : QObject(owner), kind_(kind), dialogs_(dialogs), owner_(owner) {}

bool TFileDialog::Execute() {
    const std::optional<QString> chosen = dialogs_.ExecuteFileDialog(owner_, *this);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
