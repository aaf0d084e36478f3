/*
 * Keeps exceptions thrown by event handlers from unwinding into Qt's event loop, and turns them
 * into an error box over the active window.
 */
#include "app/Application.h"

#include "app/Dialogs.h"
#include "app/Identity.h"

// Dialogs is kept by reference, so it must outlive the application object.
TApplication::TApplication(int& argc, char** argv, TDialogs& dialogs)
    : QApplication(argc, argv), dialogs_(dialogs) {
    setApplicationName(QStringLiteral("Velcadi"));
    setApplicationVersion(QString::fromLatin1(VelcadiVersion));
    // The installed desktop entry's name: its icon and name stand for the window.
    setDesktopFileName(QString::fromLatin1(VelcadiAppId));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(dialogs_, e);
        // To Qt the event counts as not handled, even if the handler did part of its work before
        // it threw.
        return false;
    }
}

void TApplication::ShowException(TDialogs& dialogs, const std::exception& e) {
    dialogs.MessageBox(activeWindow(), QString::fromLocal8Bit(e.what()), QStringLiteral("Velcadi"),
                       TMessageButtons::Ok, TMessageIcon::Error);
}
