#include "app/NameOnlyIconProvider.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace {

// Anything that is not a folder is named by its name alone: never opened.
bool ReadIfAsked(const QFileInfo& Info) {
    return Info.isDir() || Info.isRoot();
}

} // namespace

TNameOnlyIconProvider::TNameOnlyIconProvider() {
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon TNameOnlyIconProvider::icon(const QFileInfo& Info) const {
    if (ReadIfAsked(Info))
        return QFileIconProvider::icon(Info);
    const QMimeType Type =
        QMimeDatabase().mimeTypeForFile(Info.fileName(), QMimeDatabase::MatchExtension);
    const QIcon Themed = QIcon::fromTheme(Type.iconName());
    return Themed.isNull() ? QFileIconProvider::icon(QAbstractFileIconProvider::File) : Themed;
}

QString TNameOnlyIconProvider::type(const QFileInfo& Info) const {
    if (ReadIfAsked(Info))
        return QFileIconProvider::type(Info);
    return QMimeDatabase()
        .mimeTypeForFile(Info.fileName(), QMimeDatabase::MatchExtension)
        .comment();
}
