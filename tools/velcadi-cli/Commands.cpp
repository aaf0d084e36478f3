#include "tools/velcadi-cli/Commands.h"

#include "app/DeviceModel.h"
#include "app/DumpBuffers.h"
#include "app/DumpFile.h"
#include "midi/KorbaneMessages.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "tools/velcadi-cli/DumpCompare.h"
#include "tools/velcadi-cli/DumpReceiver.h"
#include "tools/velcadi-cli/DumpSender.h"
#include "tools/velcadi-cli/ExitCodes.h"
#include "tools/velcadi-cli/Help.h"
#include "tools/velcadi-cli/Ports.h"
#include "tools/velcadi-cli/ProgressLine.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

namespace k = velcadi::korbane;

constexpr const char* Prefix = "velcadi-cli: ";
constexpr int ShortestBlock = 3; // the output port sends no shorter block
// A dump request is harmless to repeat: a damaged reply is asked for again,
// this many times in all.
constexpr int RequestAttempts = 3;

int Exit(TExitCode Code) {
    return static_cast<int>(Code);
}

std::string Quoted(const std::string& Text) {
    return "'" + Text + "'";
}

std::string ModelName(unsigned char Identifier) {
    return std::string(DeviceModelNames[static_cast<std::size_t>(ModelRow(Identifier))]);
}

std::string Hex(unsigned char Byte) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%02X", Byte);
    return Text;
}

// "10 s", "0.5 s"
std::string Seconds(std::chrono::milliseconds Duration) {
    std::ostringstream Text;
    Text << std::chrono::duration<double>(Duration).count() << " s";
    return Text.str();
}

// A dump file read as the window's loader reads it.
struct TLoadedDump {
    std::vector<char> Scratch = std::vector<char>(SysexBufferSize);
    int Length = 0; // of its first message
};

std::optional<TExitCode> LoadDump(const std::string& Path, TLoadedDump& Dump) {
    const TDumpFileStatus Status = ReadDumpFile(Path.c_str(), Dump.Scratch);
    const std::string Reason = Status.Error ? std::strerror(Status.Error) : "";
    switch (Status.Result) {
    case TDumpFileResult::Ok:
        Dump.Length = DumpLength(Dump.Scratch.data());
        if (Dump.Length >= ShortestBlock)
            return std::nullopt;
        // The port would drop it: nothing could be sent.
        std::cerr << Prefix << Quoted(Path) << " holds no dump: its first message is only "
                  << Dump.Length << (Dump.Length == 1 ? " byte\n" : " bytes\n");
        break;
    case TDumpFileResult::NotRegularFile:
        std::cerr << Prefix << Quoted(Path) << " is not a regular file\n";
        break;
    case TDumpFileResult::TooLarge:
        std::cerr << Prefix << Quoted(Path) << " is larger than " << SysexBufferSize
                  << " bytes: not a dump\n";
        break;
    case TDumpFileResult::NoSysexEnd:
        std::cerr << Prefix << Quoted(Path) << " holds no dump: no SysEx end (F7) in it\n";
        break;
    default:
        std::cerr << Prefix << "cannot read " << Quoted(Path) << ": " << Reason << '\n';
        break;
    }
    return TExitCode::BadDumpFile;
}

bool ShowsProgress() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::string PortName(const TMidiOut& Out) {
    return PortNames(Out)[static_cast<std::size_t>(Out.Port())];
}

int Interrupted(TInterruptWatch& Watch, const std::string& What) {
    std::cerr << Prefix << "interrupted " << What << '\n';
    return InterruptedExitCode(Watch.Signal());
}

// What became of a block that did not go out, for a message.
std::string WhyNotSent(TMidiOut::TSysExResult Result) {
    switch (Result) {
    case TMidiOut::TSysExResult::Refused:
        return "the port refused a block";
    case TMidiOut::TSysExResult::TimedOut:
        return "a block did not go out in time";
    case TMidiOut::TSysExResult::Lost:
        return "the port lost a block";
    case TMidiOut::TSysExResult::NotSent:
    case TMidiOut::TSysExResult::Sent:
        break;
    }
    return "the port took no block";
}

// Sends the dump request and waits for the reply, asking again while it
// arrives damaged; says why on failure.
std::optional<int> RequestDump(TMidiOut& Out, TDumpReceiver& Receiver, unsigned char Model,
                               std::chrono::milliseconds Timeout, TInterruptWatch& Watch) {
    for (int Attempt = 1;; ++Attempt) {
        if (Watch.Signal() != 0)
            return Interrupted(Watch, "before the dump request");
        auto Request = k::ShortMessage(Model, k::CommandDumpRequest);
        Receiver.Arm();
        Out.SysEx(reinterpret_cast<char*>(Request.data()), static_cast<int>(Request.size()));
        if (!Out.LastSysExSent()) {
            std::cerr << Prefix << WhyNotSent(Out.LastSysEx())
                      << ": the dump request did not go out\n";
            return Exit(TExitCode::NotSent);
        }
        const TReceiveOutcome Outcome = Receiver.Wait(Timeout, Watch);
        if (Outcome == TReceiveOutcome::Interrupted)
            return Interrupted(Watch, "while waiting for the dump");
        // A reply that never came whole, or came too long, may be damage too.
        if (Receiver.Damaged(Outcome)) {
            if (Attempt == RequestAttempts) {
                std::cerr << Prefix << "the dump arrived damaged " << RequestAttempts
                          << " times (bytes lost or doubled on the way)\n";
                return Exit(TExitCode::Damaged);
            }
            std::cerr << Prefix << "the dump arrived damaged; asking the " << ModelName(Model)
                      << " again (" << Attempt + 1 << " of " << RequestAttempts << ")\n";
            continue;
        }
        switch (Outcome) {
        case TReceiveOutcome::Captured:
            return std::nullopt;
        case TReceiveOutcome::NoReply:
            std::cerr << Prefix << "no reply from the " << ModelName(Model) << " within "
                      << Seconds(Timeout) << '\n';
            return Exit(TExitCode::NoReply);
        case TReceiveOutcome::TooLong:
            std::cerr << Prefix << "the reply does not fit in a dump buffer (over "
                      << TDumpCapture::Capacity << " bytes)\n";
            return Exit(TExitCode::ReplyTooLong);
        case TReceiveOutcome::Interrupted:
            break;
        }
        return Interrupted(Watch, "while waiting for the dump");
    }
}

// Sends the loaded dump; says how far it got when interrupted or stopped.
std::optional<int> SendDump(TMidiOut& Out, TLoadedDump& Dump, const TCliOptions& Options,
                            TInterruptWatch& Watch) {
    TDumpSender Sender(Out, Watch);
    TProgressLine Progress(stderr, ShowsProgress(), Dump.Length);
    const TSendOutcome Outcome =
        Sender.Send({Dump.Scratch.data(), static_cast<std::size_t>(Dump.Length)},
                    {Options.Fast, Options.Speed}, Progress);
    const std::string HowFar =
        std::to_string(Sender.Sent()) + " of " + std::to_string(Dump.Length) + " bytes";
    switch (Outcome) {
    case TSendOutcome::Sent:
        // A port that queues has taken the last block; exit 0 says it has left.
        if (!Out.Drain()) {
            std::cerr << Prefix << "the port took all " << Dump.Length
                      << " bytes but did not put them all out in time\n";
            return Exit(TExitCode::NotSent);
        }
        return std::nullopt;
    case TSendOutcome::Failed:
        std::cerr << Prefix << WhyNotSent(Out.LastSysEx()) << " after " << HowFar << '\n';
        return Exit(TExitCode::NotSent);
    case TSendOutcome::Interrupted:
        break;
    }
    return Interrupted(Watch, "after " + HowFar);
}

int RunPorts() {
    const TMidiOut Out(nullptr);
    const TMidiIn In(nullptr);
    std::cout << "Output ports:\n";
    ListPorts(PortNames(Out), std::cout);
    std::cout << "Input ports:\n";
    ListPorts(PortNames(In), std::cout);
    return Exit(TExitCode::Ok);
}

int RunRequest(const TCliOptions& Options, TInterruptWatch& Watch) {
    // The input opens first, so that no byte of the reply can come before it.
    TMidiIn In(nullptr);
    TDumpReceiver Receiver(In);
    if (const auto Code = OpenNamedPort(In, Options.InPort, std::cerr))
        return Exit(*Code);
    TMidiOut Out(nullptr);
    if (const auto Code = OpenNamedPort(Out, Options.OutPort, std::cerr))
        return Exit(*Code);

    if (const auto Code = RequestDump(Out, Receiver, *Options.Model, Options.Timeout, Watch))
        return *Code;

    const std::span<const char> Dump = Receiver.Dump();
    const TDumpFileStatus Status = WriteDumpFile(Options.OutputFile.c_str(), Dump);
    if (!Status.Ok()) {
        std::cerr << Prefix << "cannot write " << Quoted(Options.OutputFile) << ": "
                  << DescribeWriteFailure(Status);
        if (Status.Result == TDumpFileResult::OpenFailed && Status.Error)
            std::cerr << " (" << std::strerror(Status.Error) << ")";
        std::cerr << '\n';
        return Exit(TExitCode::CannotWrite);
    }
    std::cout << "Wrote the " << Dump.size() << "-byte dump to " << Options.OutputFile << '\n';
    return Exit(TExitCode::Ok);
}

int RunSend(const TCliOptions& Options, TInterruptWatch& Watch) {
    TLoadedDump Dump;
    if (const auto Code = LoadDump(Options.DumpFile, Dump))
        return Exit(*Code);
    TMidiOut Out(nullptr);
    if (const auto Code = OpenNamedPort(Out, Options.OutPort, std::cerr))
        return Exit(*Code);

    if (const auto Code = SendDump(Out, Dump, Options, Watch))
        return *Code;
    std::cout << "Sent " << Dump.Length << " bytes to " << PortName(Out) << '\n';
    return Exit(TExitCode::Ok);
}

int RunVerify(const TCliOptions& Options, TInterruptWatch& Watch) {
    TLoadedDump Dump;
    if (const auto Code = LoadDump(Options.DumpFile, Dump))
        return Exit(*Code);
    std::optional<unsigned char> Model = Options.Model;
    if (!Model) {
        const auto Named = static_cast<unsigned char>(Dump.Scratch[ModelByteIndex]);
        if (Dump.Length <= ModelByteIndex || !k::IsModel(Named)) {
            std::cerr << Prefix << "the dump in " << Quoted(Options.DumpFile)
                      << " names no model: give --model\n";
            return Exit(TExitCode::Usage);
        }
        Model = Named;
    }

    TMidiIn In(nullptr);
    TDumpReceiver Receiver(In);
    if (const auto Code = OpenNamedPort(In, Options.InPort, std::cerr))
        return Exit(*Code);
    TMidiOut Out(nullptr);
    if (const auto Code = OpenNamedPort(Out, Options.OutPort, std::cerr))
        return Exit(*Code);

    if (const auto Code = SendDump(Out, Dump, Options, Watch))
        return *Code;
    if (const auto Code = RequestDump(Out, Receiver, *Model, Options.Timeout, Watch))
        return *Code;

    const std::span<const char> Sent(Dump.Scratch.data(), static_cast<std::size_t>(Dump.Length));
    const std::span<const char> Received = Receiver.Dump();
    const std::optional<std::size_t> Offset = FirstDifference(Sent, Received);
    if (!Offset) {
        std::cout << "Verified: the " << ModelName(*Model) << " holds the " << Sent.size()
                  << " bytes sent\n";
        return Exit(TExitCode::Ok);
    }
    std::cerr << Prefix << "the dump read back differs from " << Quoted(Options.DumpFile)
              << " at byte offset " << *Offset;
    if (*Offset < Sent.size() && *Offset < Received.size())
        std::cerr << ": sent " << Hex(static_cast<unsigned char>(Sent[*Offset])) << ", received "
                  << Hex(static_cast<unsigned char>(Received[*Offset]));
    else
        std::cerr << ": sent " << Sent.size() << " bytes, received " << Received.size();
    std::cerr << '\n';
    return Exit(TExitCode::Mismatch);
}

} // namespace

int RunCommand(const TCliOptions& Options, TInterruptWatch& Watch) {
    switch (Options.Command) {
    case TCommand::Help:
        std::cout << HelpText();
        return Exit(TExitCode::Ok);
    case TCommand::Version:
        std::cout << VersionText();
        return Exit(TExitCode::Ok);
    case TCommand::Ports:
        return RunPorts();
    case TCommand::Request:
        return RunRequest(Options, Watch);
    case TCommand::Send:
        return RunSend(Options, Watch);
    case TCommand::Verify:
        return RunVerify(Options, Watch);
    }
    return Exit(TExitCode::Failure);
}
