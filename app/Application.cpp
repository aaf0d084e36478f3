#include "app/Application.h"

#include "app/Dialogs.h"
#include "app/Identity.h"

TApplication::TApplication(int& Argc, char** Argv, TDialogs& Dialogs)
    : QApplication(Argc, Argv), FDialogs(Dialogs) {
    setApplicationName(QStringLiteral("Velcadi"));
    setApplicationVersion(QString::fromLatin1(VelcadiVersion));
    // The installed desktop entry's name: its icon and name stand for the window.
    setDesktopFileName(QString::fromLatin1(VelcadiAppId));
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
