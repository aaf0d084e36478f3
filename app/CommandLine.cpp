/*
 * Turns the argument list into one TCommandLine and leaves printing and ending to the caller. The
 * order of the checks decides the outcome: help first, then version, then parse errors, and last
 * the file argument. An unknown option beside --help therefore still yields the help text.
 */
#include "app/CommandLine.h"

#include "app/Identity.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <stdexcept>

namespace {

// The name the help and version texts give the program, whatever path started it.
const QString ProgramName = QStringLiteral("velcadi");

// The usage line QCommandLineParser writes starts with the path of the running
// program (or a placeholder before the application object exists); the text
// names it by its name instead, as the other two programs do.
const QString UsageOptions = QStringLiteral(" [options]");

QString HelpText(const QCommandLineParser& parser) {
    const QString text = parser.helpText();
    // Replaces all that stands before the first match, so "Usage: ./velcadi [options] [file]"
    // becomes "Usage: velcadi [options] [file]".
    const qsizetype options = text.indexOf(UsageOptions);
    if (options < 0)
        return text;
    return QStringLiteral("Usage: ") + ProgramName + text.mid(options);
}

TCommandLine Refused(const QString& reason) {
    return {TCommandLine::TAction::Usage, QString(), reason};
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Moves the SysEx dumps of Korbane MIDI controllers (Arvane, Belmic, Corsim, Dalvex)\n"
        "between the PC and the device: loads and stores .syx files, sends the current\n"
        "dump and captures the one that the device sends back."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this text and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    // Fails on a name that is invalid or already taken, which is a mistake in this function and
    // not in the user's input.
    if (!parser.addOptions({help, version}))
        throw std::logic_error("the window's command-line options clash");
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A dump file (.syx) to open at start, as \"Open Sysex File\" does."),
        QStringLiteral("[file]"));

    TCommandLine result;
    // Unlike process(), parse() returns false on an error instead of ending the program, so the
    // verdict can wait until help and version are dealt with.
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        result.action = TCommandLine::TAction::Help;
        result.text = HelpText(parser);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = TCommandLine::TAction::Version;
        result.text =
            ProgramName + QLatin1Char(' ') + QLatin1String(VelcadiVersion) + QLatin1Char('\n');
        return result;
    }

    const QStringList files = parser.positionalArguments();
    if (!parsed)
        return Refused(parser.errorText());
    if (files.size() > 1)
        return Refused(QStringLiteral("one dump file at a time, not %1").arg(files.size()));
    if (!files.isEmpty()) {
        // An empty dumpFile means that no file was given, so an empty argument is refused rather
        // than passed on as none.
        if (files.front().isEmpty())
            return Refused(QStringLiteral("the dump file's name is empty"));
        // Resolved against the working directory of this moment, so a later change of directory
        // cannot redirect it.
        result.dumpFile = QFileInfo(files.front()).absoluteFilePath();
    }
    return result;
}
