// The window program's command line: what each form means, and that --help
// and --version answer from the real program with no display at all.

#include "app/CommandLine.h"
#include "app/Identity.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using TAction = TCommandLine::TAction;

// Only keeps a broken build from hanging.
constexpr int ExitBoundMs = 60'000;

TCommandLine Parse(const QStringList& Words) {
    QList<QByteArray> Arguments{"/usr/bin/velcadi"};
    for (const QString& Word : Words)
        Arguments.append(QFile::encodeName(Word));
    return ParseCommandLine(Arguments);
}

// Ends in a newline because it is compared whole, both with the parsed text and with what the real
// program prints: the output has to be that text with nothing added.
const QString VersionLine = QStringLiteral("velcadi %1\n").arg(QLatin1String(VelcadiVersion));

TEST(CommandLine, AFileToOpenIsMadeAbsolute) {
    const QString Here = QDir::currentPath() + QLatin1Char('/');
    // The last row needs the "--": after it a word that begins with a dash is a file name, not an
    // option. The path with a blank is one word and comes back unsplit.
    const std::pair<QStringList, QString> Rows[] = {
        {{}, QString()},
        {{QStringLiteral("dump.syx")}, Here + QStringLiteral("dump.syx")},
        {{QStringLiteral("/tmp/a b.syx")}, QStringLiteral("/tmp/a b.syx")},
        {{QStringLiteral("--"), QStringLiteral("-odd.syx")}, Here + QStringLiteral("-odd.syx")},
    };
    for (const auto& [Words, File] : Rows) {
        const TCommandLine Line = Parse(Words);
        EXPECT_EQ(Line.action, TAction::Run) << Words.join(' ').toStdString();
        // Qt counts a null and an empty QString as equal, so the first row accepts either as "no
        // file".
        EXPECT_EQ(Line.dumpFile, File) << Words.join(' ').toStdString();
    }
}

// A file's name reaches the file system as the bytes it was given, also
// where they are no valid UTF-8 and the name to show has replacements.
TEST(CommandLine, AFileNameKeepsItsBytes) {
    const QByteArray Here = QFile::encodeName(QDir::currentPath()) + '/';
    const QByteArray Odd = "bad\xff\xfename.syx";
    const std::pair<QList<QByteArray>, QByteArray> Rows[] = {
        {{"velcadi", Odd}, Here + Odd},
        {{"velcadi", "/tmp/" + Odd}, "/tmp/" + Odd},
        {{"velcadi", "--", "-" + Odd}, Here + "-" + Odd},
        {{"velcadi", "--", "--"}, Here + "--"},
        {{"velcadi", "-"}, Here + "-"},
    };
    for (const auto& [Arguments, Path] : Rows) {
        const TCommandLine Line = ParseCommandLine(Arguments);
        SCOPED_TRACE(Path.toStdString());
        EXPECT_EQ(Line.action, TAction::Run) << Line.text.toStdString();
        EXPECT_EQ(Line.dumpPath, Path);
        EXPECT_EQ(Line.dumpFile, QFile::decodeName(Path));
    }
    EXPECT_TRUE(ParseCommandLine({"velcadi", Odd})
                    .dumpFile.endsWith(QStringLiteral("bad\uFFFD\uFFFDname.syx")));
}

// Before the application object has taken Qt's own options out, they stand
// beside --help and --version, which must still be answered.
TEST(CommandLine, HelpAndVersionWinWhereverTheyStand) {
    // Help also beats version when both are given. The two files in the last row would be a usage
    // error by themselves, yet --version is still answered.
    const std::pair<QStringList, TAction> Rows[] = {
        {{QStringLiteral("--help")}, TAction::Help},
        {{QStringLiteral("-h")}, TAction::Help},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--help")},
         TAction::Help},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, TAction::Help},
        {{QStringLiteral("--version")}, TAction::Version},
        {{QStringLiteral("-v")}, TAction::Version},
        {{QStringLiteral("a.syx"), QStringLiteral("b.syx"), QStringLiteral("--version")},
         TAction::Version},
    };
    for (const auto& [Words, Action] : Rows)
        EXPECT_EQ(Parse(Words).action, Action) << Words.join(' ').toStdString();

    const QString Help = Parse({QStringLiteral("--help")}).text;
    EXPECT_TRUE(Help.startsWith(QStringLiteral("Usage: velcadi [options] [file]\n")))
        << Help.toStdString();
    for (const char* Part : {"--help", "--version", "Korbane", ".syx"})
        EXPECT_TRUE(Help.contains(QLatin1String(Part))) << Part;
    EXPECT_EQ(Parse({QStringLiteral("--version")}).text, VersionLine);
}

// The reasons are compared word for word, so rewording a message in the parser means changing its
// row here.
TEST(CommandLine, WrongCommandLinesSayWhatIsWrong) {
    const std::pair<QStringList, QString> Rows[] = {
        {{QStringLiteral("--loud")}, QStringLiteral("Unknown option 'loud'.")},
        {{QStringLiteral("a.syx"), QStringLiteral("b.syx")},
         QStringLiteral("one dump file at a time, not 2")},
        {{QString()}, QStringLiteral("the dump file's name is empty")},
    };
    for (const auto& [Words, Reason] : Rows) {
        const TCommandLine Line = Parse(Words);
        EXPECT_EQ(Line.action, TAction::Usage) << Words.join(' ').toStdString();
        EXPECT_EQ(Line.text, Reason);
        // Holds for the two-file row too: neither name is kept once the line is refused.
        EXPECT_TRUE(Line.dumpFile.isEmpty());
    }
}

// ExitCode stays -1 unless the program ended by itself, which keeps a hang or a crash apart from
// the 0 and 2 the tests expect.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// The real program, with the X11 platform asked for and no display to reach:
// anything that made the application object first would end it with Qt's
// "could not connect to display".
TRun RunWindowProgram(const QStringList& Arguments, const QString& Platform) {
    // A copy of this process's environment, so the child keeps the other variables and the test's
    // own stay unchanged.
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.remove(QStringLiteral("DISPLAY"));
    Environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), Platform);
    QProcess Program;
    Program.setProcessEnvironment(Environment);
    Program.start(QStringLiteral(VELCADI_WINDOW_PROGRAM), Arguments);
    TRun Run;
    // False after the time limit, and also when the program could not be started.
    if (!Program.waitForFinished(ExitBoundMs)) {
        Program.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        EXPECT_TRUE(Program.waitForFinished(ExitBoundMs));
        ADD_FAILURE() << "velcadi " << Arguments.join(' ').toStdString() << " did not end";
        return Run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is reported as
    // -1.
    Run.ExitCode = Program.exitStatus() == QProcess::NormalExit ? Program.exitCode() : -1;
    Run.Out = QString::fromLocal8Bit(Program.readAllStandardOutput());
    Run.Err = QString::fromLocal8Bit(Program.readAllStandardError());
    return Run;
}

TEST(WindowProgram, AnswersHelpAndVersionWithNoDisplay) {
    const TRun Help = RunWindowProgram({QStringLiteral("--help")}, QStringLiteral("xcb"));
    EXPECT_EQ(Help.ExitCode, 0) << Help.Err.toStdString();
    EXPECT_TRUE(Help.Out.startsWith(QStringLiteral("Usage: velcadi [options] [file]\n")))
        << Help.Out.toStdString();

    const TRun Version = RunWindowProgram({QStringLiteral("--version")}, QStringLiteral("xcb"));
    EXPECT_EQ(Version.ExitCode, 0) << Version.Err.toStdString();
    EXPECT_EQ(Version.Out, VersionLine);
}

// Qt's own options are taken out before the check: only words of neither are refused.
TEST(WindowProgram, RefusesAWrongCommandLineBeforeAnyWindowShows) {
    // The -platform option overrides QT_QPA_PLATFORM, so offscreen replaces xcb and the
    // application object can be made without a display; --loud is then the one word left to
    // refuse.
    const TRun Run = RunWindowProgram(
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--loud")},
        QStringLiteral("xcb"));
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_TRUE(Run.Out.isEmpty());
    // Looks for the message anywhere in the error output, so other lines there do not fail the
    // test.
    EXPECT_TRUE(Run.Err.contains(QStringLiteral("velcadi: Unknown option 'loud'.\n")))
        << Run.Err.toStdString();
    EXPECT_TRUE(Run.Err.contains(QStringLiteral("Try 'velcadi --help'")));
}

} // namespace
