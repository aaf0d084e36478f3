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
    explicit TFileListBox(QWidget* parent = nullptr);

    QString Mask() const { return mask_; }
    QString Directory() const { return directory_; }

    // The selected file's full path: the folder, a '/' unless the folder ends
    // with one, and the row's text. Empty when no row is selected.
    QString FileName() const;

public slots:
    void SetMask(const QString& mask);
    void SetDirectory(const QString& directory);

signals:
    // A double click anywhere on the list, on a row or not.
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Update();

    QString mask_ = QStringLiteral("*");
    QString directory_;
};

// The sub-folders of the current folder, with ".." to go up; a double click
// opens a folder.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    QString Directory() const { return directory_; }

public slots:
    void SetDirectory(const QString& directory);

signals:
    void DirectoryChanged(const QString& directory);

private:
    void Update();

    QString directory_;
};

// The mounted file systems; choosing one moves the folder list to it.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

signals:
    void DriveChanged(const QString& rootPath);
};
