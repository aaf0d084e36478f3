/*
 * Fills two lists from the file system and a combo box from the mounted volumes. Each list keeps
 * its folder in directory_, and a setter stores the new value before Update rebuilds the rows from
 * it. The boxes do not know each other: signals carry a change outward, and the constructors fill
 * their rows without emitting any.
 */
#include "app/FileBrowser.h"

#include <QDir>
#include <QStorageInfo>

namespace {
QString StartFolder() {
    return QDir::currentPath();
}
} // namespace

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent), directory_(StartFolder()) {
    Update();
}

QString TFileListBox::FileName() const {
    // The current row can be unselected, so both are checked.
    const QListWidgetItem* item = currentItem();
    if (!item || !item->isSelected())
        return QString();
    const QString separator =
        directory_.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return directory_ + separator + item->text();
}

void TFileListBox::SetMask(const QString& mask) {
    mask_ = mask;
    Update();
}

void TFileListBox::SetDirectory(const QString& directory) {
    directory_ = directory;
    Update();
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    emit DblClick();
}

void TFileListBox::Update() {
    clear();
    // The whole mask is one wildcard pattern. Hidden files are listed, though the folder list
    // leaves hidden folders out.
    addItems(QDir(directory_).entryList({mask_}, QDir::Files | QDir::Hidden, QDir::Name));
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : QListWidget(parent), directory_(StartFolder()) {
    Update();
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The path is built before SetDirectory clears the list and deletes item. From
        // "/home/user", ".." gives "/home/user/..", cleaned to "/home".
        SetDirectory(QDir::cleanPath(QDir(directory_).filePath(item->text())));
    });
}

void TDirectoryListBox::SetDirectory(const QString& directory) {
    directory_ = directory;
    Update();
    emit DirectoryChanged(directory_);
}

void TDirectoryListBox::Update() {
    clear();
    QDir dir(directory_);
    if (!dir.isRoot())
        addItem(QStringLiteral(".."));
    addItems(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name));
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady())
            addItem(volume.rootPath());
    // activated fires for the user's choices only, also when the same row is picked again.
    connect(this, &QComboBox::activated, this,
            [this](int row) { emit DriveChanged(itemText(row)); });
}
