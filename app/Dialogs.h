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
    virtual std::optional<QString> ExecuteFileDialog(QWidget* Parent,
                                                     const TFileDialog& Dialog) = 0;

    // Shows a message box and returns the button that closed it.
    virtual TModalResult MessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                                    TMessageButtons Buttons, TMessageIcon Icon) = 0;

    // The same box with Detail as its informative text, shown below Text.
    // By default Detail follows Text after an empty line.
    virtual TModalResult DetailedMessageBox(QWidget* Parent, const QString& Text,
                                            const QString& Caption, TMessageButtons Buttons,
                                            TMessageIcon Icon, const QString& Detail) {
        return MessageBox(Parent, Text + QStringLiteral("\n\n") + Detail, Caption, Buttons, Icon);
    }
};
