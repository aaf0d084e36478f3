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
    TApplication(int& Argc, char** Argv, TDialogs& Dialogs);

    bool notify(QObject* Receiver, QEvent* Event) override;

    // Shows E's message the way an escaped exception is shown. Window thread.
    static void ShowException(TDialogs& Dialogs, const std::exception& E);

private:
    TDialogs& FDialogs;
};
