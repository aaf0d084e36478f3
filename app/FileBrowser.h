#pragma once

// The three linked lists of the window's file browser: a drive (mount point)
// box moves a folder list, which refills a file list. Window thread only.

#include <QComboBox>
#include <QListWidget>
#include <QString>

// The files of one folder that match a mask, one name per row.
class TFileListBox : public QListWidget {
    Q_OBJECT
    Q_PROPERTY(QString Mask READ Mask WRITE SetMask)
    Q_PROPERTY(QString Directory READ Directory WRITE SetDirectory)
public:
    explicit TFileListBox(QWidget* Parent = nullptr);

    QString Mask() const { return FMask; }
    QString Directory() const { return FDirectory; }

    // The selected file's full path: the folder, a '/' unless the folder ends
    // with one, and the row's text. Empty when no row is selected.
    QString FileName() const;

public slots:
    void SetMask(const QString& Mask);
    void SetDirectory(const QString& Directory);

signals:
    // A double click anywhere on the list, on a row or not.
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    void Update();

    QString FMask = QStringLiteral("*");
    QString FDirectory;
};

// The sub-folders of the current folder, with ".." to go up; a double click
// opens a folder.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* Parent = nullptr);

    QString Directory() const { return FDirectory; }

public slots:
    void SetDirectory(const QString& Directory);

signals:
    void DirectoryChanged(const QString& Directory);

private:
    void Update();

    QString FDirectory;
};

// The mounted file systems; choosing one moves the folder list to it.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* Parent = nullptr);

signals:
    void DriveChanged(const QString& RootPath);
};
