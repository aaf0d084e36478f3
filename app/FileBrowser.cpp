#include "app/FileBrowser.h"

#include <QDir>
#include <QStorageInfo>

namespace {
QString StartFolder() {
    return QDir::currentPath();
}
} // namespace

TFileListBox::TFileListBox(QWidget* Parent) : QListWidget(Parent), FDirectory(StartFolder()) {
    Update();
}

QString TFileListBox::FileName() const {
    const QListWidgetItem* Item = currentItem();
    if (!Item || !Item->isSelected())
        return QString();
    const QString Separator =
        FDirectory.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return FDirectory + Separator + Item->text();
}

void TFileListBox::SetMask(const QString& Mask) {
    FMask = Mask;
    Update();
}

void TFileListBox::SetDirectory(const QString& Directory) {
    FDirectory = Directory;
    Update();
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* Event) {
    QListWidget::mouseDoubleClickEvent(Event);
    emit DblClick();
}

void TFileListBox::Update() {
    clear();
    addItems(QDir(FDirectory).entryList({FMask}, QDir::Files | QDir::Hidden, QDir::Name));
}

TDirectoryListBox::TDirectoryListBox(QWidget* Parent)
    : QListWidget(Parent), FDirectory(StartFolder()) {
    Update();
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
        SetDirectory(QDir::cleanPath(QDir(FDirectory).filePath(Item->text())));
    });
}

void TDirectoryListBox::SetDirectory(const QString& Directory) {
    FDirectory = Directory;
    Update();
    emit DirectoryChanged(FDirectory);
}

void TDirectoryListBox::Update() {
    clear();
    QDir Dir(FDirectory);
    if (!Dir.isRoot())
        addItem(QStringLiteral(".."));
    addItems(Dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name));
}

TDriveComboBox::TDriveComboBox(QWidget* Parent) : QComboBox(Parent) {
    for (const QStorageInfo& Volume : QStorageInfo::mountedVolumes())
        if (Volume.isValid() && Volume.isReady())
            addItem(Volume.rootPath());
    connect(this, &QComboBox::activated, this,
            [this](int Row) { emit DriveChanged(itemText(Row)); });
}
