#pragma once

#include <QFileIconProvider>

// The file dialogs' icons and type names, taken from a file's name alone.
// Qt's own provider reads the start of a file whose name says nothing of its
// type, and such a read may never return (a file under /proc such as kmsg, a
// FIFO, a device): the dialog, and the window with it, would hang. Folders
// keep their usual icons, without reading a folder's own icon settings.
//
// Called on the file dialog's own thread that gathers what it lists.
class TNameOnlyIconProvider : public QFileIconProvider {
public:
    TNameOnlyIconProvider();

    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
    using QFileIconProvider::icon;
};
