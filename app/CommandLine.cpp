#include "app/CommandLine.h"

#include "app/Identity.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>
#include <stdexcept>
#include <system_error>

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
    return {TCommandLine::TAction::Usage, QString(), QByteArray(), reason};
}

QStringList Decoded(const QList<QByteArray>& arguments) {
    QStringList words;
    for (const QByteArray& argument : arguments)
        words.append(QFile::decodeName(argument));
    return words;
}

// The first word that the parser takes as a file, as it reads them: every
// word after "--", and before it every word that is no option (a lone "-" is
// a file). No option of this program takes a value.
QByteArray FileWord(const QList<QByteArray>& arguments) {
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray& word = arguments[i];
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || !word.startsWith('-') || word.size() == 1)
            return word;
    }
    return {};
}

// The bytes of the absolute path of File, which the parser read as Shown.
QByteArray AbsolutePath(const QByteArray& file, const QString& shown) {
#ifdef _WIN32
    (void)file;
    // Windows gives Qt the arguments as text: its path is the file's own.
    return QFile::encodeName(QFileInfo(shown).absoluteFilePath());
#else
    // Should the parser ever take another word, its word is the one meant.
    if (QFile::decodeName(file) != shown)
        return QFile::encodeName(QFileInfo(shown).absoluteFilePath());
    if (file.startsWith('/'))
        return file;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    const QByteArray folder =
        error ? QFile::encodeName(QDir::currentPath()) : QByteArray::fromStdString(here.native());
    return folder + '/' + file;
#endif
}

} // namespace

TCommandLine ParseCommandLine(const QList<QByteArray>& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Moves the SysEx dumps of Korbane MIDI controllers (Arvane, Belmic, Corsim, Dalvex)\n"
        "between the PC and the device: loads and stores .syx files, sends the current\n"
        "dump and captures the one that the device sends back."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this text and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    if (!parser.addOptions({help, version}))
        throw std::logic_error("the window's command-line options clash");
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A dump file (.syx) to open at start, as \"Open Sysex File\" does."),
        QStringLiteral("[file]"));

    TCommandLine result;
    const bool parsed = parser.parse(Decoded(arguments));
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
        if (files.front().isEmpty())
            return Refused(QStringLiteral("the dump file's name is empty"));
        result.dumpPath = AbsolutePath(FileWord(arguments), files.front());
        result.dumpFile = QFile::decodeName(result.dumpPath);
    }
    return result;
}
