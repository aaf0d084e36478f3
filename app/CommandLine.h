#pragma once

// The window program's command line: --help, --version and at most one dump
// file to open at start (as a file manager passes it).

#include <QString>
#include <QStringList>

struct TCommandLine {
    enum class TAction {
        Run,     // show the window, opening DumpFile at start when there is one
        Help,    // print Text on standard output and end
        Version, // print Text on standard output and end
        Usage,   // the command line is wrong: Text says why, in one line
    };
    TAction action = TAction::Run;
    QString dumpFile; // Run: an absolute path, empty when no file was given
    QString text;
};

// Arguments are the whole command line, the program first. Help and version
// win wherever they stand, also beside words that are not options of this
// program (Qt's own, such as -platform, before the application object has
// taken them out). Any thread; needs no application object and no display.
TCommandLine ParseCommandLine(const QStringList& arguments);
