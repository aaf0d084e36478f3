#include "app/Application.h"

#include "app/Dialogs.h"

TApplication::TApplication(int& Argc, char** Argv, TDialogs& Dialogs)
    : QApplication(Argc, Argv), FDialogs(Dialogs) {
    setApplicationName(QStringLiteral("Velcadi"));
    setDesktopFileName(QStringLiteral("velcadi"));
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& E) {
        ShowException(FDialogs, E);
        return false;
    }
}

void TApplication::ShowException(TDialogs& Dialogs, const std::exception& E) {
    Dialogs.MessageBox(activeWindow(), QString::fromLocal8Bit(E.what()), QStringLiteral("Velcadi"),
                       TMessageButtons::Ok, TMessageIcon::Error);
}
