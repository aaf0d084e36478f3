#pragma once

#include <QApplication>
#include <exception>

class TDialogs;

// The application object. An exception that escapes an event handler is shown
// to the user in a message box and the program goes on: no handler's failure
// ends the run.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv, TDialogs& dialogs);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows E's message the way an escaped exception is shown. Window thread.
    static void ShowException(TDialogs& dialogs, const std::exception& e);

private:
    TDialogs& dialogs_;
};
