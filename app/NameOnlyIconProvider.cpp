/*
 * Answers Qt's icon and type queries by matching the extension against the MIME database, and
 * leaves folders to the base class.
 */
#include "app/NameOnlyIconProvider.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace {

// Anything that is not a folder is named by its name alone: never opened.
bool ReadIfAsked(const QFileInfo& info) {
    return info.isDir() || info.isRoot();
}

} // namespace

TNameOnlyIconProvider::TNameOnlyIconProvider() {
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon TNameOnlyIconProvider::icon(const QFileInfo& info) const {
    if (ReadIfAsked(info))
        return QFileIconProvider::icon(info);
    // Passing the bare name with MatchExtension keeps the lookup off the disk; an unknown
    // extension still yields the default type.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    const QIcon themed = QIcon::fromTheme(type.iconName());
    // The fallback asks for the generic file icon, not for info's, which could read the file.
    return themed.isNull() ? QFileIconProvider::icon(QAbstractFileIconProvider::File) : themed;
}

QString TNameOnlyIconProvider::type(const QFileInfo& info) const {
    if (ReadIfAsked(info))
        return QFileIconProvider::type(info);
    return QMimeDatabase()
        .mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension)
        .comment();
}
