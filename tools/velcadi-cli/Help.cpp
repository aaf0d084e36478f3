/*
 * Builds the texts printed for --help and --version. The help is two fixed passages with a table
 * of exit statuses between them; the table takes its numbers from TExitCode, so only the wording
 * is kept here. ComposeHelp tries each number below 128, asks ExitMeaning for its text and has
 * AddStatus lay out those that have one, then adds a row for the signals. HelpText does this once
 * and hands out views of the kept result, while VersionText builds its line anew at each call.
 */
#include "tools/velcadi-cli/Help.h"

#include "app/Identity.h"
#include "tools/velcadi-cli/ExitCodes.h"

#include <csignal>
#include <string>

namespace {

// The help's text before the exit statuses.
constexpr std::string_view Commands = R"(Usage: velcadi-cli COMMAND [OPTIONS]

Moves the dumps of Korbane devices (Arvane, Belmic, Corsim, Dalvex) between
MIDI ports and .syx files, on the wire exactly as the Velcadi window does.

Commands:
  ports
      List every output and input port by its whole name, real ports
      first, the emulated device "Velcadi Built-in Device" last. A control
      character in a name is written \xHH, a backslash \\.
  request --out PORT --in PORT --model MODEL -o FILE [--timeout SECONDS]
      Ask the device for its dump and write it to FILE. The file is replaced
      only once the whole dump has arrived and is safely on disk. A dump
      that arrives damaged (bytes lost, doubled or cut off on the way) is
      asked for again, 3 times in all. Only a dump of MODEL is the reply:
      other devices' messages and other models' are ignored, and said.
  send --out PORT FILE [--speed BYTES_PER_SECOND | --fast]
      Check FILE as the window's loader does, then send its first message:
      paced as the window's "Send Sysex" (a 6-byte head, 250 ms, then 3-byte
      blocks), or with --fast as one block. Shows its progress on standard
      error when that is a terminal. Ends once the last block has left the
      port (a JACK port holds blocks for one period of its server).
  verify --out PORT --in PORT [--model MODEL] FILE
         [--speed BYTES_PER_SECOND | --fast] [--timeout SECONDS]
      Send FILE, ask the device for its dump and compare the two byte for
      byte. Without --model, asks for the model that FILE's dump names.
  diff [--all] FILE1 FILE2
      Compare the dumps of two files byte for byte: the offsets of the first
      differences, each with a few bytes around it (--all: every one).
  backup --out PORT --in PORT --model MODEL --dir DIR [--keep N]
         [--timeout SECONDS]
      Ask the device for its dump as request does and keep it in DIR as
      MODEL-DATE-TIME.syx, its SHA-256 in DIR/SHA256SUMS (sha256sum -c
      reads it). A dump the same as the newest backup of MODEL there is not
      written again.
  selftest --out PORT --in PORT [--speeds LIST] [--max-size BYTES]
      For an interface whose output is cabled back to its input: send SysEx
      messages of growing sizes as one block and paced, and say of each
      whether it came back exact, and if not how. Ends with the fastest pace
      that came back exact every time.

Options:
  --out PORT, --in PORT
      An output or input port: its number from `velcadi-cli ports`, or its
      name or a part of it in any case ("korbane"), as the MIDI system has
      it or as `ports` shows it. A name that is a port's whole name picks it
      even when it is part of other names.
  --model MODEL
      Arvane, Belmic, Corsim or Dalvex in any case, or the model's
      identifier byte 0x42 to 0x45.
  -o FILE, --output FILE
      Where request writes the dump: a new file, or a regular file that it
      replaces (a folder or a device such as /dev/null is refused).
  --timeout SECONDS
      How long to wait for the device's dump, counted again from every
      block of it that arrives (default 10, at most a day; fractions such
      as 0.5 allowed).
  --speed BYTES_PER_SECOND
      The pace of a send, 1 to 1000 (default 100), as the window's speed box.
      Above about 600 the 5 ms timer sets the pace.
  --fast
      Send the whole dump as one block.
  --all
      diff: list every difference, not only the first few.
  --dir DIR
      backup: the folder the backups are kept in, made when missing.
  --keep N
      backup: keep only the newest N backups of the model in DIR.
  --speeds LIST
      selftest: the paced rounds, bytes a second separated by commas
      (default 1000,300,100), or none.
  --max-size BYTES
      selftest: the longest message, 7 to 32999 (default 32999). Paced
      rounds send messages of at most 2055 bytes, a device's dump.
  -h, --help
      Show this text.
  --version
      Show the version of velcadi-cli.

Exit status:
)";

// The help's text after the exit statuses.
constexpr std::string_view Closing = R"(
Ctrl-C stops a send at its next block: the timer is stopped and the port
closed. A second Ctrl-C ends the program at once.
)";

// Where the meaning of a status starts on its line, and on the lines it
// goes on to.
constexpr int StatusWidth = 5;
// With the width of 5 this puts every meaning at column 7, which is also the indent of its further
// lines.
constexpr std::string_view StatusGap = "  ";

// The statuses scripts may meet are below the ones signals give.
constexpr int FirstSignalStatus = 128;

// What an exit status means, in the lines the help shows it in; empty for a
// number that is no status. Every TExitCode has its text here: the switch
// names them all, and a status added without its text does not build.
std::string_view ExitMeaning(TExitCode code) {
    // A line break inside a text is kept by AddStatus, which indents what follows it. A text
    // therefore carries no break at its end, which would leave a line of bare spaces in the table.
    switch (code) {
    case TExitCode::Ok:
        return "done: the whole dump was written, sent or verified";
    case TExitCode::Failure:
        return "an unexpected error";
    case TExitCode::Usage:
        return "the command line is wrong";
    // One status for two outcomes that FindPort keeps apart, Unknown and Ambiguous.
    case TExitCode::PortNotFound:
        return "no port, or more than one, answers to the name given";
    case TExitCode::PortNotOpened:
        return "the port could not be opened";
    case TExitCode::BadDumpFile:
        return "the file to send cannot be read or holds no dump";
    // The timeout is counted again from every block that arrives, as --timeout says, so a long
    // dump that keeps coming does not end here.
    case TExitCode::NoReply:
        return "no dump arrived within the timeout";
    case TExitCode::ReplyTooLong:
        // The limit is written out by hand, here and under --max-size in Commands, so a change of
        // it has to reach both texts.
        return "the reply does not fit in a dump buffer (over 32999 bytes)";
    case TExitCode::CannotWrite:
        return "the received dump could not be written to its file";
    // Shared by verify and diff, so the text has to hold for a dump read back and for two files.
    case TExitCode::Mismatch:
        return "the dump read back differs from the one sent (diff: the two dumps\n"
               "differ)";
    // The count of 3 also stands in the request passage of Commands; the two have to agree.
    case TExitCode::Damaged:
        return "the dump arrived damaged (bytes lost, doubled or cut off on the way),\n"
               "each of the 3 times it was asked for";
    case TExitCode::NotSent:
        return "the port refused or lost a block: the message says how many bytes\n"
               "had gone";
    // Kept apart from NotSent because here nothing has gone out, while after NotSent the device
    // may hold part of a dump. TDumpSender returns Failed for both, so its outcome alone does not
    // tell them apart.
    case TExitCode::Uncarried:
        return "the port cannot carry the send: its MIDI server takes a SysEx only\n"
               "as one event (PipeWire 1.x's JACK), so a paced send, or a dump too\n"
               "long for one event, is refused before anything goes out";
    case TExitCode::PortLost:
        return "a port was lost: its device went away or its MIDI server stopped";
    // One exact pace is enough to avoid this status, even when other paces failed.
    case TExitCode::SelfTestFailed:
        return "selftest: no pace came back exact from the loopback";
    }
    // Reached for a number without an enumerator, such as 15; the empty view tells ComposeHelp to
    // leave that number out.
    return {};
}

// One status and its meaning, its lines after the first indented to match.
void AddStatus(std::string& text, int status, std::string_view meaning) {
    const std::string number = std::to_string(status);
    // Right-aligns the number: 7 gets four spaces before it, 12 three and 130 two. A status may
    // have at most 5 digits, as the unsigned subtraction would wrap round for a longer one.
    text.append(static_cast<std::size_t>(StatusWidth) - number.size(), ' ');
    text += number;
    text += StatusGap;
    const std::string indent(static_cast<std::size_t>(StatusWidth) + StatusGap.size(), ' ');
    for (const char c : meaning) {
        text += c;
        // The indent follows the line break at once, so the next character already lands under the
        // start of the meaning.
        if (c == '\n')
            text += indent;
    }
    text += '\n';
}

std::string ComposeHelp() {
    std::string text(Commands);
    // The rows come out in numeric order whatever the order of the enumerators. The cast is
    // defined for every number tried, since TExitCode has int as its fixed underlying type. A
    // status of 128 or more would not be listed by this loop.
    for (int status = 0; status < FirstSignalStatus; ++status)
        if (const std::string_view meaning = ExitMeaning(static_cast<TExitCode>(status));
            !meaning.empty())
            AddStatus(text, status, meaning);
    // Both signals share one row, numbered for SIGINT: 128 + 2 gives 130, and the text names 128 +
    // 15 = 143 for SIGTERM. The joined string is a temporary that lives until the call ends, which
    // is long enough because AddStatus copies its characters.
    AddStatus(text, InterruptedExitCode(SIGINT),
              "stopped by Ctrl-C (SIGINT); " + std::to_string(InterruptedExitCode(SIGTERM)) +
                  " by SIGTERM");
    // Closing begins with a line break, which leaves an empty line after the table.
    text += Closing;
    return text;
}

} // namespace

std::string_view HelpText() {
    // Composed on the first call and kept until the program ends, so the returned view stays valid
    // for callers. A local string without static would leave them a view of freed memory.
    static const std::string Text = ComposeHelp();
    return Text;
}

std::string VersionText() {
    // Starting from a std::string makes each + join text; the result belongs to the caller.
    return std::string("velcadi-cli (Velcadi) ") + VelcadiVersion + "\n";
}
