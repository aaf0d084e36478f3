/*
 * Carries out the one command the options name: RunCommand picks its handler, which returns the
 * process's exit status. The steps share a convention: an empty optional means go on, while a
 * value is the status to stop with. Dump files are read before a port is opened, and a
 * TDumpReceiver is bound to its input port while that port is still closed. Request and backup
 * share WithRequestedDump and differ in what they do with the captured dump; verify joins a send,
 * a request and a comparison.
 */
#include "tools/velcadi-cli/Commands.h"

#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/DumpDiff.h"
#include "app/DumpFile.h"
#include "app/PacedSend.h"
#include "midi/KorbaneMessages.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"
#include "tools/velcadi-cli/Backup.h"
#include "tools/velcadi-cli/Console.h"
#include "tools/velcadi-cli/DiffReport.h"
#include "tools/velcadi-cli/DumpReceiver.h"
#include "tools/velcadi-cli/DumpSender.h"
#include "tools/velcadi-cli/ExitCodes.h"
#include "tools/velcadi-cli/Help.h"
#include "tools/velcadi-cli/Ports.h"
#include "tools/velcadi-cli/ProgressLine.h"
#include "tools/velcadi-cli/SelfTest.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

namespace k = velcadi::korbane;

// Begins the failure lines written here. TDumpReceiver::Wait spells the same text out in its own
// notices, so a change here needs one there as well.
constexpr const char* Prefix = "velcadi-cli: ";
// A dump request is harmless to repeat: a damaged reply is asked for again,
// this many times in all.
constexpr int RequestAttempts = 3;

// The commands pass an int up and not a TExitCode, because the status of an interrupted run is
// derived from the signal and is not one of the named codes.
int Exit(TExitCode code) {
    return static_cast<int>(code);
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The row is used as an index unchecked, so the identifier must have a row in DeviceModelNames.
// RunVerify asks IsModel before it takes one from a dump file.
std::string ModelName(unsigned char identifier) {
    return std::string(DeviceModelNames[static_cast<std::size_t>(ModelRow(identifier))]);
}

// Taking an unsigned char keeps a byte of 0x80 or more from being sign-extended when it is passed
// to snprintf. Byte 10 gives "0x0A".
std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// "10 s", "0.5 s"
std::string Seconds(std::chrono::milliseconds duration) {
    std::ostringstream text;
    text << std::chrono::duration<double>(duration).count() << " s";
    return text.str();
}

// A dump file read as the window's loader reads it.
struct TLoadedDump {
    // Only the first length bytes belong to the dump; the buffer can be longer, so spans over it
    // are built from length and not from its size.
    std::vector<char> scratch = std::vector<char>(SysexBufferSize);
    int length = 0; // of its first message
};

// Empty means the dump is loaded. The length is that of the message at the start of the buffer, so
// bytes after that message are neither sent nor compared.
std::optional<TExitCode> LoadDump(const std::string& path, TLoadedDump& dump) {
    const TDumpFileStatus status = ReadDumpFile(path.c_str(), dump.scratch);
    if (status.Ok()) {
        dump.length = DumpLength(dump.scratch.data());
        return std::nullopt;
    }
    std::cerr << Prefix << "cannot read a dump from " << Quoted(path) << ": "
              << DescribeReadFailure(status) << '\n';
    return TExitCode::BadDumpFile;
}

// Port() serves as an index into the list of names, so call this only for a port that has been
// given a number from that list.
template <class TPort> std::string PortName(const TPort& port) {
    return PortNames(port)[static_cast<std::size_t>(port.Port())];
}

// The exit status comes from the signal held by the watch, so this is for use after a signal has
// been seen, not for other early ends.
int Interrupted(TInterruptWatch& watch, const std::string& what) {
    std::cerr << Prefix << "interrupted " << what << '\n';
    return InterruptedExitCode(watch.Signal());
}

// What became of a block that did not go out, for a message.
std::string WhyNotSent(TMidiOut::TSysExResult result) {
    switch (result) {
    case TMidiOut::TSysExResult::Refused:
        return "the port refused a block";
    case TMidiOut::TSysExResult::TimedOut:
        return "a block did not go out in time";
    case TMidiOut::TSysExResult::Lost:
        return "the port lost a block";
    case TMidiOut::TSysExResult::Uncarried:
        return "the port cannot carry a block (its MIDI server takes a SysEx only whole)";
    // Neither value names a cause of failure, so both fall through to the general wording below.
    case TMidiOut::TSysExResult::NotSent:
    case TMidiOut::TSysExResult::Sent:
        break;
    }
    return "the port took no block";
}

// The exit status of a block that did not go out.
TExitCode NotSentCode(const TMidiOut& out) {
    // Reads the result of the port's latest SysEx, so ask before anything else is sent on the same
    // port.
    return out.LastSysEx() == TMidiOut::TSysExResult::Uncarried ? TExitCode::Uncarried
                                                                : TExitCode::NotSent;
}

// Sends the dump request and waits for the reply, asking again while it
// arrives damaged; says why on failure.
std::optional<int> RequestDump(TMidiOut& out, const TMidiIn& in, TDumpReceiver& receiver,
                               unsigned char model, std::chrono::milliseconds timeout,
                               TInterruptWatch& watch) {
    // A request needs both directions, so the loss of either port ends the wait instead of letting
    // it run to the timeout.
    const auto portsGone = [&] { return in.PortGone() || out.PortGone(); };
    for (int attempt = 1;; ++attempt) {
        // Looked at on each pass, so that a signal that comes between two attempts stops the next
        // request from going out.
        if (watch.Signal() != 0)
            return Interrupted(watch, "before the dump request");
        auto request = k::ShortMessage(model, k::CommandDumpRequest);
        // Armed before the request is sent: a reply that starts at once is then already expected.
        // Arming again on a retry also clears the outcome and damage of the attempt before.
        receiver.Arm(model);
        out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));
        if (!out.LastSysExSent()) {
            std::cerr << Prefix << WhyNotSent(out.LastSysEx())
                      << ": the dump request did not go out\n";
            return Exit(NotSentCode(out));
        }
        const TReceiveOutcome outcome = receiver.Wait(timeout, watch, portsGone, std::cerr);
        // A signal and a lost port return before Damaged is asked. Damage since Arm can make it
        // true for them as well, and the loop would then ask again after a signal or on a port
        // that has gone.
        if (outcome == TReceiveOutcome::Interrupted)
            return Interrupted(watch, "while waiting for the dump");
        if (outcome == TReceiveOutcome::PortLost) {
            // When both ports have gone, the input is the one named.
            const bool input = in.PortGone();
            std::cerr << Prefix << "the " << (input ? "input" : "output") << " port "
                      << Quoted(input ? PortName(in) : PortName(out))
                      << " went away while waiting for the dump (its device was unplugged or "
                         "its MIDI server stopped)\n";
            return Exit(TExitCode::PortLost);
        }
        // A reply that never came whole, or came too long, may be damage too.
        if (receiver.Damaged(outcome)) {
            // With three attempts, damage on the first prints "again (2 of 3)", on the second
            // "again (3 of 3)", and on the third gives up with Damaged. A missing or overlong
            // reply without damage is not retried: it goes on to the switch below.
            if (attempt == RequestAttempts) {
                std::cerr << Prefix << "the dump arrived damaged " << RequestAttempts
                          << " times (bytes lost, doubled or cut off on the way)\n";
                return Exit(TExitCode::Damaged);
            }
            std::cerr << Prefix << "the dump arrived damaged; asking the " << ModelName(model)
                      << " again (" << attempt + 1 << " of " << RequestAttempts << ")\n";
            continue;
        }
        switch (outcome) {
        case TReceiveOutcome::Captured:
            return std::nullopt;
        case TReceiveOutcome::NoReply:
            std::cerr << Prefix << "no reply from the " << ModelName(model) << " within "
                      << Seconds(timeout) << '\n';
            return Exit(TExitCode::NoReply);
        case TReceiveOutcome::TooLong:
            std::cerr << Prefix << "the reply does not fit in a dump buffer (over "
                      << TDumpCapture::Capacity << " bytes)\n";
            return Exit(TExitCode::ReplyTooLong);
        // Both have returned above; they are listed so that the switch covers each outcome.
        case TReceiveOutcome::Interrupted:
        case TReceiveOutcome::PortLost:
            break;
        }
        return Interrupted(watch, "while waiting for the dump");
    }
}

// Refuses, before anything goes out, a send the port cannot carry.
std::optional<int> RefuseUncarried(TMidiOut& out, const TLoadedDump& dump,
                                   const TCliOptions& options) {
    // The last argument says whether the send is paced, which is the case without --fast. Pacing
    // sends a dump in blocks, so a port that takes a SysEx only whole can refuse it for that
    // reason alone.
    switch (CarriageOf(out, dump.length, !options.fast)) {
    case TCarriage::Carried:
        return std::nullopt;
    case TCarriage::NotInPieces:
        std::cerr << Prefix
                  << "the port cannot carry a paced send: its MIDI server takes a SysEx only "
                     "as one event and would deliver its first block alone; nothing was sent "
                     "(send with --fast, or to the device's ALSA sequencer port)\n";
        break;
    case TCarriage::TooLong:
        std::cerr << Prefix << "the port cannot carry this dump: its MIDI server takes a SysEx "
                  << "only as one event of at most " << out.SysExCaps().cbLargestWhole
                  << " bytes, and the dump has " << dump.length
                  << "; nothing was sent (send it to the device's ALSA sequencer port)\n";
        break;
    }
    return Exit(TExitCode::Uncarried);
}

// Sends the loaded dump; says how far it got when interrupted or stopped.
std::optional<int> SendDump(TMidiOut& out, TLoadedDump& dump, const TCliOptions& options,
                            TInterruptWatch& watch) {
    // Asked before the sender exists, so a dump the port cannot carry is refused with no byte
    // sent, not cut short halfway.
    if (const auto code = RefuseUncarried(out, dump, options))
        return code;
    TDumpSender sender(out, watch);
    TProgressLine progress(stderr, StandardErrorIsTerminal(), dump.length);
    const TSendOutcome outcome =
        sender.Send({dump.scratch.data(), static_cast<std::size_t>(dump.length)},
                    {options.fast, options.speed}, progress);
    // Taken after Send has returned, so it holds the final count. If 512 bytes of a 4096-byte dump
    // went out, the messages below say "512 of 4096 bytes".
    const std::string howFar =
        std::to_string(sender.Sent()) + " of " + std::to_string(dump.length) + " bytes";
    switch (outcome) {
    case TSendOutcome::Sent:
        // A port that queues has taken the last block; exit 0 says it has left.
        if (!out.Drain()) {
            std::cerr << Prefix << "the port took all " << dump.length
                      << " bytes but did not put them all out in time\n";
            return Exit(TExitCode::NotSent);
        }
        return std::nullopt;
    case TSendOutcome::Failed:
        std::cerr << Prefix << WhyNotSent(out.LastSysEx()) << " after " << howFar << '\n';
        return Exit(NotSentCode(out));
    case TSendOutcome::Interrupted:
        break;
    }
    return Interrupted(watch, "after " + howFar);
}

// Ends with Ok however many ports are found; an empty list is not a failure.
int RunPorts() {
    // Every port, not only the window's rows, each by its whole name.
    const velcadi::midi::NameView view = StandardOutputView();
    std::cout << "Output ports:\n";
    ListPorts(OutputPorts(), view, std::cout);
    std::cout << "Input ports:\n";
    ListPorts(InputPorts(), view, std::cout);
    for (const std::string& server : midiGetServerDescriptions())
        std::cout << server << '\n';
    return Exit(TExitCode::Ok);
}

// Opens --in, then --out: the input first, so that no byte of a reply can
// come before it. The exit status when one does not open.
std::optional<int> OpenPorts(TMidiIn& in, TMidiOut& out, const TCliOptions& options) {
    // OpenNamedPort is given standard error for its reasons, so this adds no message and only
    // turns the code into an exit status.
    if (const auto code = OpenNamedPort(in, options.inPort, std::cerr))
        return Exit(*code);
    if (const auto code = OpenNamedPort(out, options.outPort, std::cerr))
        return Exit(*code);
    return std::nullopt;
}

// Asks the device for the dump of --model and hands it, whole, to Use; the
// exit status of the request when it came to nothing, else Use's.
int WithRequestedDump(const TCliOptions& options, TInterruptWatch& watch,
                      const std::function<int(std::span<const char>)>& use) {
    // The order of these three matters. The receiver needs a closed input port, so it is bound
    // before OpenPorts, and being declared after the port it is destroyed first, while the port it
    // closes still exists.
    TMidiIn in(nullptr);
    TDumpReceiver receiver(in);
    TMidiOut out(nullptr);
    if (const auto code = OpenPorts(in, out, options))
        return *code;
    // The model is read without a check, so the options of a command that comes this way must hold
    // one.
    if (const auto code = RequestDump(out, in, receiver, *options.model, options.timeout, watch))
        return *code;
    // The span points into the receiver, so Use has to finish with the bytes before it returns and
    // must not keep the span.
    return use(receiver.Dump());
}

// Reached only with a dump that came whole and undamaged, so a failed request leaves an existing
// output file as it was.
int WriteRequested(const TCliOptions& options, std::span<const char> dump) {
    const TDumpFileStatus status = WriteDumpFile(options.outputFile.c_str(), dump);
    if (!status.Ok()) {
        std::cerr << Prefix << "cannot write " << Quoted(options.outputFile) << ": "
                  << DescribeWriteFailure(status) << '\n';
        return Exit(TExitCode::CannotWrite);
    }
    std::cout << "Wrote the " << dump.size() << "-byte dump to " << options.outputFile << '\n';
    return Exit(TExitCode::Ok);
}

int RunRequest(const TCliOptions& options, TInterruptWatch& watch) {
    return WithRequestedDump(
        options, watch, [&](std::span<const char> dump) { return WriteRequested(options, dump); });
}

// The file is loaded first, so an unreadable one ends the command before the port is opened.
// Success says that the bytes have left the port, not that the device has stored them; RunVerify
// checks that.
int RunSend(const TCliOptions& options, TInterruptWatch& watch) {
    TLoadedDump dump;
    if (const auto code = LoadDump(options.dumpFile, dump))
        return Exit(*code);
    TMidiOut out(nullptr);
    if (const auto code = OpenNamedPort(out, options.outPort, std::cerr))
        return Exit(*code);

    if (const auto code = SendDump(out, dump, options, watch))
        return *code;
    std::cout << "Sent " << dump.length << " bytes to " << PortName(out) << '\n';
    return Exit(TExitCode::Ok);
}

int RunVerify(const TCliOptions& options, TInterruptWatch& watch) {
    TLoadedDump dump;
    if (const auto code = LoadDump(options.dumpFile, dump))
        return Exit(*code);
    // A model given with --model wins and is not compared with the file. Otherwise the dump's own
    // model byte is used, provided the message is long enough to have one and the byte is a known
    // model. This is settled before the ports open, so a usage error sends nothing.
    std::optional<unsigned char> model = options.model;
    if (!model) {
        const auto named = static_cast<unsigned char>(dump.scratch[ModelByteIndex]);
        if (dump.length <= ModelByteIndex || !k::IsModel(named)) {
            std::cerr << Prefix << "the dump in " << Quoted(options.dumpFile)
                      << " names no model: give --model\n";
            return Exit(TExitCode::Usage);
        }
        model = named;
    }

    TMidiIn in(nullptr);
    TDumpReceiver receiver(in);
    TMidiOut out(nullptr);
    if (const auto code = OpenPorts(in, out, options))
        return *code;

    if (const auto code = SendDump(out, dump, options, watch))
        return *code;
    // The receiver is armed in here, after the send is done, so a dump the device sends of its own
    // accord during the send is not taken for the reply.
    if (const auto code = RequestDump(out, in, receiver, *model, options.timeout, watch))
        return *code;

    const std::span<const char> sent(dump.scratch.data(), static_cast<std::size_t>(dump.length));
    const std::span<const char> received = receiver.Dump();
    // Empty when the two dumps are equal in bytes and in length.
    const std::optional<std::size_t> offset = TDumpDiff(sent, received).First();
    if (!offset) {
        std::cout << "Verified: the " << ModelName(*model) << " holds the " << sent.size()
                  << " bytes sent\n";
        return Exit(TExitCode::Ok);
    }
    std::cerr << Prefix << "the dump read back differs from " << Quoted(options.dumpFile)
              << " at byte offset " << *offset;
    // A pair of bytes can be shown only if both dumps reach the offset. With 100 bytes sent and 98
    // received, offset 98 lies past the end of the received dump, so the two sizes are printed
    // instead.
    if (*offset < sent.size() && *offset < received.size())
        std::cerr << ": sent " << Hex(static_cast<unsigned char>(sent[*offset])) << ", received "
                  << Hex(static_cast<unsigned char>(received[*offset]));
    else
        std::cerr << ": sent " << sent.size() << " bytes, received " << received.size();
    std::cerr << '\n';
    return Exit(TExitCode::Mismatch);
}

// Needs no port and no interrupt watch. Both files must load before anything is compared, and if
// the first fails the second is not read.
int RunDiff(const TCliOptions& options) {
    TLoadedDump a;
    TLoadedDump b;
    if (const auto code = LoadDump(options.dumpFile, a))
        return Exit(*code);
    if (const auto code = LoadDump(options.secondFile, b))
        return Exit(*code);
    const std::span<const char> first(a.scratch.data(), static_cast<std::size_t>(a.length));
    const std::span<const char> second(b.scratch.data(), static_cast<std::size_t>(b.length));
    const TDumpDiff diff(first, second);
    // The exit status alone tells a script the result: Ok for equal dumps, Mismatch for different
    // ones, as in RunVerify. The report goes to standard output because here a difference is the
    // answer, not an error.
    if (diff.Same()) {
        std::cout << "The dumps are the same: " << first.size() << " bytes\n";
        return Exit(TExitCode::Ok);
    }
    ReportDifferences(std::cout, options.dumpFile, first, options.secondFile, second, diff,
                      options.all);
    return Exit(TExitCode::Mismatch);
}

// The meaning of kept.path depends on the kind: the existing newest backup for Unchanged, the new
// file for Written, and the path that could not be written for Failed.
int KeepRequested(const TCliOptions& options, std::span<const char> dump) {
    const TBackupResult kept = KeepBackup(options.folder, *options.model, dump,
                                          std::chrono::system_clock::now(), options.keep);
    switch (kept.kind) {
    case TBackupResult::TKind::Unchanged:
        std::cout << "The " << ModelName(*options.model) << "'s dump is the same as the newest "
                  << "backup, " << kept.path.string() << ": nothing written\n";
        return Exit(TExitCode::Ok);
    case TBackupResult::TKind::Written:
        std::cout << "Kept the " << dump.size() << "-byte dump as " << kept.path.string() << '\n';
        for (const std::string& name : kept.removed)
            std::cout << "Removed the older backup " << name << '\n';
        return Exit(TExitCode::Ok);
    case TBackupResult::TKind::Failed:
        break;
    }
    std::cerr << Prefix << "cannot write " << Quoted(kept.path.string()) << ": "
              << DescribeWriteFailure(kept.status) << "; no backup was kept\n";
    return Exit(TExitCode::CannotWrite);
}

int RunBackup(const TCliOptions& options, TInterruptWatch& watch) {
    return WithRequestedDump(
        options, watch, [&](std::span<const char> dump) { return KeepRequested(options, dump); });
}

// The ports are handed over closed, along with a callback that opens them, so TestLoopback decides
// when that happens. The callback gives an exit status if a port does not open.
int RunSelfTest(const TCliOptions& options, TInterruptWatch& watch) {
    TMidiIn in(nullptr);
    TMidiOut out(nullptr);
    TSelfTestPlan plan;
    plan.speeds = options.speeds;
    plan.maxSize = options.maxSize;
    return TestLoopback(out, in, plan, watch, std::cout,
                        [&] { return OpenPorts(in, out, options); });
}

} // namespace

// Commands that neither send nor wait for a dump are not given the watch. A new TCommand needs a
// case here, or it ends in the Failure below.
int RunCommand(const TCliOptions& options, TInterruptWatch& watch) {
    switch (options.command) {
    case TCommand::Help:
        std::cout << HelpText();
        return Exit(TExitCode::Ok);
    case TCommand::Version:
        std::cout << VersionText();
        return Exit(TExitCode::Ok);
    case TCommand::Ports:
        return RunPorts();
    case TCommand::Request:
        return RunRequest(options, watch);
    case TCommand::Send:
        return RunSend(options, watch);
    case TCommand::Verify:
        return RunVerify(options, watch);
    case TCommand::Diff:
        return RunDiff(options);
    case TCommand::Backup:
        return RunBackup(options, watch);
    case TCommand::SelfTest:
        return RunSelfTest(options, watch);
    }
    // Reached only when the command matches no case above, since each case returns.
    return Exit(TExitCode::Failure);
}
