#pragma once

#include "app/Dialogs.h"
#include "app/FileDialog.h"

#include <QString>
#include <deque>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

// The dialog seam as tests drive it: file dialogs take their answers from a
// queue, message boxes answer MessageAnswer, and everything shown is recorded.
// Nothing ever blocks on a modal window.
class TScriptedDialogs : public TDialogs {
public:
    struct TMessage {
        QString Text;
        QString Caption;
        TMessageButtons Buttons;
        TMessageIcon Icon;
        QString Detail; // the informative text, empty for a plain box
    };
    struct TFileDialogShown {
        TFileDialog::TKind Kind;
        QString Title;
        QString InitialDir;
        QString FileName;
    };

    // The next file dialogs' answers: a full path, or std::nullopt for Cancel.
    std::deque<std::optional<QString>> FileAnswers;
    TModalResult MessageAnswer = TModalResult::Ok;

    std::vector<TMessage> Messages;
    std::vector<TFileDialogShown> FileDialogs;

    std::optional<QString> ExecuteFileDialog(QWidget*, const TFileDialog& Dialog) override {
        FileDialogs.push_back({Dialog.Kind(), Dialog.Title, Dialog.InitialDir, Dialog.FileName});
        if (FileAnswers.empty()) {
            ADD_FAILURE() << "a file dialog was shown that the test did not answer: "
                          << Dialog.Title.toStdString();
            return std::nullopt;
        }
        const bool Chosen = FileAnswers.front().has_value();
        const QString Path = FileAnswers.front().value_or(QString());
        FileAnswers.pop_front();
        if (!Chosen)
            return std::nullopt;
        return Path;
    }

    TModalResult MessageBox(QWidget*, const QString& Text, const QString& Caption,
                            TMessageButtons Buttons, TMessageIcon Icon) override {
        Messages.push_back({Text, Caption, Buttons, Icon, QString()});
        return MessageAnswer;
    }

    TModalResult DetailedMessageBox(QWidget*, const QString& Text, const QString& Caption,
                                    TMessageButtons Buttons, TMessageIcon Icon,
                                    const QString& Detail) override {
        Messages.push_back({Text, Caption, Buttons, Icon, Detail});
        return MessageAnswer;
    }
};
