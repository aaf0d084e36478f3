#pragma once

#include <QString>
#include <optional>

class QWidget;
class TFileDialog;

enum class TMessageButtons { Ok, OkCancel };
enum class TMessageIcon { None, Error };
enum class TModalResult { Ok, Cancel };

// Every modal dialog of the window goes through this seam: TQtDialogs shows
// real ones, tests script the answers. Called on the window thread only.
class TDialogs {
public:
    virtual ~TDialogs() = default;

    // Shows the open or save dialog that Dialog describes. Returns the chosen
    // file's full path, or nothing when the user cancelled.
    virtual std::optional<QString> ExecuteFileDialog(QWidget* parent,
                                                     const TFileDialog& dialog) = 0;

    // Shows a message box and returns the button that closed it.
    virtual TModalResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                    TMessageButtons buttons, TMessageIcon icon) = 0;

    // The same box with Detail as its informative text, shown below Text.
    // By default Detail follows Text after an empty line.
    virtual TModalResult DetailedMessageBox(QWidget* parent, const QString& text,
                                            const QString& caption, TMessageButtons buttons,
                                            TMessageIcon icon, const QString& detail) {
        return MessageBox(parent, text + QStringLiteral("\n\n") + detail, caption, buttons, icon);
    }
};
