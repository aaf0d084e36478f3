#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/QtDialogs.h"
#include "app/Unit1.h"

#include <QCoreApplication>
#include <QTimer>
#include <exception>
#include <iostream>

namespace {

constexpr int ExitUsage = 2; // as velcadi-cli and korbane-emulator have it

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList Arguments;
    for (int I = 0; I < argc; ++I)
        Arguments.append(QString::fromLocal8Bit(argv[I]));
    return Arguments;
}

} // namespace

int main(int argc, char** argv) {
    // --help and --version are answered before the application object exists,
    // so that they work with no display (a terminal, a man page generator).
    const TCommandLine Early = ParseCommandLine(ArgumentsOf(argc, argv));
    if (Early.Action == TCommandLine::TAction::Help ||
        Early.Action == TCommandLine::TAction::Version) {
        std::cout << Early.Text.toLocal8Bit().constData() << std::flush;
        return std::cout ? 0 : 1;
    }

    TQtDialogs Dialogs;
    TApplication Application(argc, argv, Dialogs);
    // Again, now that Qt has taken out its own options (-platform, -style, ...).
    const TCommandLine Line = ParseCommandLine(QCoreApplication::arguments());
    if (Line.Action == TCommandLine::TAction::Usage) {
        std::cerr << "velcadi: " << Line.Text.toLocal8Bit().constData() << "\n"
                  << "Try 'velcadi --help' for more.\n";
        return ExitUsage;
    }

    // What escapes creating the window or the loop is shown; the program then ends.
    try {
        TForm1 Window(Dialogs);
        Window.show();
        // Opened once the loop runs, so that a File Error box stands over the shown window.
        if (!Line.DumpFile.isEmpty())
            QTimer::singleShot(0, &Window,
                               [&Window, &Line] { Window.OpenSysexFile(Line.DumpFile); });
        Application.exec();
    } catch (const std::exception& E) {
        TApplication::ShowException(Dialogs, E);
    }
    return 0;
}
