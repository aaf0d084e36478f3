#pragma once

// The window program's command line: --help, --version and at most one dump
// file to open at start (as a file manager passes it).

#include <QByteArray>
#include <QList>
#include <QString>

struct TCommandLine {
    enum class TAction {
        Run,     // show the window, opening DumpFile at start when there is one
        Help,    // print Text on standard output and end
        Version, // print Text on standard output and end
        Usage,   // the command line is wrong: Text says why, in one line
    };
    TAction action = TAction::Run;
    QString dumpFile;    // Run: an absolute path to show, empty when no file was given
    QByteArray dumpPath; // Run: the same path as the bytes the file system takes
    QString text;
};

// Arguments are the whole command line, the program first, as the system
// gives a program its arguments: bytes (on Windows, Qt's own arguments as
// UTF-8). A file's name reaches DumpPath byte for byte, also where it is not
// valid in the locale's encoding; DumpFile shows it as best it can. Help and
// version win wherever they stand, also beside words that are not options of
// this program (Qt's own, such as -platform, before the application object has
// taken them out). Any thread; needs no application object and no display.
TCommandLine ParseCommandLine(const QList<QByteArray>& arguments);
