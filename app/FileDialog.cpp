#include "app/FileDialog.h"

#include "app/Dialogs.h"

#include <QWidget>

TFileDialog::TFileDialog(TKind Kind, TDialogs& Dialogs, QWidget* Owner)
    : QObject(Owner), FKind(Kind), FDialogs(Dialogs), FOwner(Owner) {}

bool TFileDialog::Execute() {
    const std::optional<QString> Chosen = FDialogs.ExecuteFileDialog(FOwner, *this);
    if (!Chosen)
        return false;
    FileName = *Chosen;
    return true;
}
