#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/QtDialogs.h"
#include "app/Unit1.h"
#include "midi/mmsystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <exception>
#include <iostream>
#include <thread>

namespace {

constexpr int ExitUsage = 2; // as velcadi-cli and korbane-emulator have it

// The words of the command line as bytes: a file's name is bytes to the file
// system, which a conversion to text would change where it is not valid in
// the locale's encoding.
QList<QByteArray> ArgumentsOf(int argc, char** argv) {
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

// The words left once the application object has taken out Qt's own options.
QList<QByteArray> ArgumentsLeft(int argc, char** argv) {
#ifdef _WIN32
    // Argv is in the ANSI code page there; Qt reads the command line as text.
    (void)argc;
    (void)argv;
    QList<QByteArray> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.append(QFile::encodeName(argument));
    return arguments;
#else
    // QApplication takes its options out of argv itself.
    return ArgumentsOf(argc, argv);
#endif
}

} // namespace

int main(int argc, char** argv) {
    // --help and --version are answered before the application object exists,
    // so that they work with no display (a terminal, a man page generator).
    const TCommandLine early = ParseCommandLine(ArgumentsOf(argc, argv));
    if (early.action == TCommandLine::TAction::Help ||
        early.action == TCommandLine::TAction::Version) {
        std::cout << early.text.toLocal8Bit().constData() << std::flush;
        return std::cout ? 0 : 1;
    }

    // The MIDI systems are asked for their ports while Qt starts, on a thread
    // of their own: libjack alone takes milliseconds to find that no server
    // runs. The window's components then find the lists made.
    std::jthread listing([] { [[maybe_unused]] const UINT outputs = midiOutGetNumDevs(); });
    TQtDialogs dialogs;
    TApplication application(argc, argv, dialogs);
    listing.join();
    // Again, now that Qt has taken out its own options (-platform, -style, ...).
    const TCommandLine line = ParseCommandLine(ArgumentsLeft(argc, argv));
    if (line.action == TCommandLine::TAction::Usage) {
        std::cerr << "velcadi: " << line.text.toLocal8Bit().constData() << "\n"
                  << "Try 'velcadi --help' for more.\n";
        return ExitUsage;
    }

    // What escapes creating the window or the loop is shown; the program then ends.
    try {
        TForm1 window(dialogs);
        window.show();
        // Opened once the loop runs, so that a File Error box stands over the shown window.
        if (!line.dumpFile.isEmpty())
            QTimer::singleShot(0, &window, [&window, &line] {
                window.OpenSysexFile(line.dumpFile, line.dumpPath);
            });
        application.exec();
    } catch (const std::exception& e) {
        TApplication::ShowException(dialogs, e);
    }
    return 0;
}
