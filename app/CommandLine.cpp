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

QString HelpText(const QCommandLineParser& Parser) {
    const QString Text = Parser.helpText();
    const qsizetype Options = Text.indexOf(UsageOptions);
    if (Options < 0)
        return Text;
    return QStringLiteral("Usage: ") + ProgramName + Text.mid(Options);
}

TCommandLine Refused(const QString& Reason) {
    return {TCommandLine::TAction::Usage, QString(), Reason};
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& Arguments) {
    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral(
        "Moves the SysEx dumps of Korbane MIDI controllers (Arvane, Belmic, Corsim, Dalvex)\n"
        "between the PC and the device: loads and stores .syx files, sends the current\n"
        "dump and captures the one that the device sends back."));
    const QCommandLineOption Help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this text and end."));
    const QCommandLineOption Version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    if (!Parser.addOptions({Help, Version}))
        throw std::logic_error("the window's command-line options clash");
    Parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A dump file (.syx) to open at start, as \"Open Sysex File\" does."),
        QStringLiteral("[file]"));

    TCommandLine Result;
    const bool Parsed = Parser.parse(Arguments);
    if (Parser.isSet(Help)) {
        Result.Action = TCommandLine::TAction::Help;
        Result.Text = HelpText(Parser);
        return Result;
    }
    if (Parser.isSet(Version)) {
        Result.Action = TCommandLine::TAction::Version;
        Result.Text =
            ProgramName + QLatin1Char(' ') + QLatin1String(VelcadiVersion) + QLatin1Char('\n');
        return Result;
    }

    const QStringList Files = Parser.positionalArguments();
    if (!Parsed)
        return Refused(Parser.errorText());
    if (Files.size() > 1)
        return Refused(QStringLiteral("one dump file at a time, not %1").arg(Files.size()));
    if (!Files.isEmpty()) {
        if (Files.front().isEmpty())
            return Refused(QStringLiteral("the dump file's name is empty"));
        Result.DumpFile = QFileInfo(Files.front()).absoluteFilePath();
    }
    return Result;
}
