// What users meet through JACK: the paced send of the built-in dump, from the
// window and from velcadi-cli, to jack_midi_dump on a private server (dummy
// driver, 48 kHz) at several periods, and the CPU both programs take while
// they send and while they sit idle with both ports open.
//
// Pacing comes from jack_midi_dump's frame stamps (turned into seconds at the
// frame rate the server kept over the send). CPU: the window's process time
// over wall time from the click to the last block; velcadi-cli's from
// /proc/PID/stat, from one second after it started (its start-up is over and
// the head has gone) to its exit, which comes once the last byte has left.
//
// Usage: jack_bench [--idle SECONDS]

#include "app/BuiltInDump.h"
#include "bench/JackFrameClock.h"
#include "bench/WindowBench.h"
#include "midi/MidiWire.h"
#include "midi/detail/RealtimePriority.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackServer.h"
#include "timing/TempoTimer.h"

#include <QApplication>

#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#ifndef VELCADI_CLI
#error "VELCADI_CLI must name the velcadi-cli binary"
#endif
#ifndef VELCADI_EMULATOR
#error "VELCADI_EMULATOR must name the korbane-emulator binary"
#endif

using namespace velcadi::bench;
using namespace std::chrono_literals;
using velcadi::test::ChildProcess;
using velcadi::test::JackServer;
using velcadi::test::JackServerOptions;

namespace {

// The outer loop of main: each period gets a jackd of its own, and at each one both programs send
// at every speed below, so 3 x 4 x 2 = 24 pacing rows when all servers start.
constexpr int Periods[] = {64, 256, 1024};
constexpr int Speeds[] = {100, 300, 600, 1000};
// CPU: the speed-100 send at these periods, and idle.
constexpr int CpuSpeed = 100;
// A period listed here must also be in Periods, and CpuSpeed must be in Speeds. main only compares
// them inside its loops, so an unmatched value gives no CPU row and no message.
constexpr int CpuPeriods[] = {256, 1024};
constexpr auto DefaultIdle = 20s;
constexpr auto SendBound = 60s;
constexpr auto MonitorBound = 10s;
// velcadi-cli's CPU is counted from this long after its start.
constexpr auto CliSettle = 1s;
// Also how far the end of a velcadi-cli measurement can overshoot, since its exit is noticed only
// at the next sample.
constexpr auto CliSample = 50ms;

// Used only in the printed description. The pause itself is made by the programs under test, so
// changing this moves the stated nominal and not the send.
constexpr double HeadPauseMs = 250;
constexpr double TimerPeriodMs = 5;
// 1000 / 5 = 200 ticks a second, which caps NominalRate at 3 x 200 = 600 bytes a second however
// high the speed.
constexpr double MaxTicksPerSecond = 1000 / TimerPeriodMs;
constexpr int TickBytes = 3;
constexpr double WindowSeconds = 0.1;
// The division by 10 is WindowSeconds in whole-number form; the two must change together or the
// "(over)" mark compares different spans.
constexpr std::size_t WireBytesPerWindow = velcadi::midi::WireBytesPerSecond / 10;

// One event seen by the monitor. Seconds counts from the server's own frame zero, so only
// differences between stamps mean anything.
struct Stamp {
    double Seconds;
    std::size_t Bytes;
};

// What one send gave, from either program. CpuPercent stays at -1 when nothing was measured, which
// the CPU table prints as "failed".
struct SendResult {
    // Says how the sender ended, not what arrived. The bytes that arrived are counted from Stamps
    // and have their own column.
    bool Whole = false;
    std::vector<Stamp> Stamps;
    double CpuPercent = -1;
    std::string Trouble;
};

// Whole-number division, so the fraction is dropped: speed 100 gives 24000 / 288 = 83, and speed
// 1000 gives 833. NominalRate has to start from this truncated tempo, or the error column would
// include the rounding.
int TempoOf(int Speed) {
    return Speed * 240 / 288;
}
// Bytes a second that the tempo asks for, limited by how often the timer can fire. Above the limit
// a higher speed no longer raises the expected rate.
double NominalRate(int Speed) {
    return TickBytes *
           std::min(TempoOf(Speed) * TTempoTimer::TicksPerBeat / 60.0, MaxTicksPerSecond);
}

// An own copy, cut at DumpLength rather than at the size of the span.
QByteArray BuiltIn() {
    const std::span<const char> dump = BuiltInDump();
    return QByteArray(dump.data(), DumpLength(dump.data()));
}

// jack_midi_dump -a: "  <frames>: f0 00 00 7e ...".
std::vector<Stamp> Stamps(const std::string& output, double framesPerSecond) {
    // At 48000 frames a second the line "  4800: f0 00 7e" becomes {0.1, 3}. Lines without a colon
    // or without a leading number are passed over, so other output of the tool does no harm.
    std::vector<Stamp> stamps;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        char* end = nullptr;
        const double frames = std::strtod(line.c_str(), &end);
        if (end == line.c_str())
            continue;
        std::istringstream tokens(line.substr(colon + 1));
        std::string token;
        std::size_t bytes = 0;
        // Counting stops at the first token that is not exactly two hex digits, so text after the
        // bytes is not counted.
        while (tokens >> token && token.size() == 2 && std::isxdigit(token[0]) &&
               std::isxdigit(token[1]))
            ++bytes;
        // A line with a number and a colon but no bytes is not an event; keeping it would shift
        // the indexes PacingRow relies on.
        if (bytes > 0)
            stamps.push_back({frames / framesPerSecond, bytes});
    }
    return stamps;
}

std::size_t BytesIn(const std::vector<Stamp>& stamps) {
    std::size_t bytes = 0;
    for (const Stamp& s : stamps)
        bytes += s.Bytes;
    return bytes;
}

// The largest sum over any span shorter than WindowSeconds, found in one pass with a sliding
// start. It needs stamps in ascending time.
std::size_t MostBytesInAWindow(const std::vector<Stamp>& stamps) {
    std::size_t most = 0, sum = 0, first = 0;
    for (const Stamp& s : stamps) {
        sum += s.Bytes;
        // The window is half open: with 3 bytes each at 0, 0.05 and 0.1 s, the third stamp pushes
        // out the first and the most is 6, not 9. The start cannot pass the current stamp, whose
        // distance to itself is 0.
        while (s.Seconds - stamps[first].Seconds >= WindowSeconds)
            sum -= stamps[first++].Bytes;
        most = std::max(most, sum);
    }
    return most;
}

// jack_midi_dump on `server`, waiting for its port.
struct Monitor {
    explicit Monitor(const JackServer& server) {
        std::vector<std::string> argv = {"jack_midi_dump", "-a", Name};
        // Into a pipe the tool's output would be buffered in blocks and show up late, so stdbuf
        // makes it flush at each line. Without stdbuf the tool is run directly.
        if (::access("/usr/bin/stdbuf", X_OK) == 0)
            argv.insert(argv.begin(), {"stdbuf", "-oL"});
        Process = server.RunPeer(argv);
        Ready = server.WaitForPort(Port());
    }
    std::string Port() const { return Name + ":input"; }
    // Waits (bounded) for `bytes` to show, stops it and reads its stamps.
    std::vector<Stamp> Finish(std::size_t bytes, double framesPerSecond) {
        // The frame rate only scales the times, so it has no effect on this byte count. If the
        // bytes do not all come within the bound, the stamps so far are still returned and the row
        // shows the shortfall.
        Process->WaitForOutput(
            [&](const std::string& out) { return BytesIn(Stamps(out, framesPerSecond)) >= bytes; },
            MonitorBound);
        Process->Stop();
        return Stamps(Process->Output(), framesPerSecond);
    }

    // Initialized before the constructor body runs, which needs it for the command line and for
    // Port().
    const std::string Name = JackServer::ClientName("monitor");
    std::unique_ptr<ChildProcess> Process;
    bool Ready = false;
};

// Runs one paced send from a real window in this process. The monitor is started first, so its
// port exists when the window looks for it, and outlives the window, so the last blocks can still
// be collected.
SendResult WindowSend(const JackServer& server, int Speed) {
    SendResult result;
    Monitor monitor(server);
    if (!monitor.Ready) {
        result.Trouble = "jack_midi_dump did not start";
        return result;
    }
    const QByteArray dump = BuiltIn();
    double framesPerSecond = JackNominalFramesPerSecond;
    {
        ScopedJackOnly jack(JackServer::ClientName("Velcadi"));
        QuietDialogs dialogs;
        TForm1 form(dialogs);
        if (!PickPort(form.MIDIOutComboBox, QString::fromStdString(monitor.Port())) ||
            !form.MidiOut1->Using()) {
            result.Trouble = "the window did not open the monitor's port";
            return result;
        }
        SetCurrentDump(dump);
        form.SysexSendSpeed->setValue(Speed);
        // Started before the click and read after the last block, so the frame rate is the one
        // kept during this very send. It is set up ahead of the meter to keep that work out of the
        // CPU figure.
        std::optional<FrameClock> clock(std::in_place);
        const CpuMeter meter;
        form.SlowSendToKorbaneClick(); // returns once the head pause is over
        // Both conditions are needed: the timer must be off and its Tag back at 0. After SendBound
        // the wait gives up, Whole is false and the timer is switched off below.
        result.Whole = RunUntil(
            [&] { return !form.SysexTimer->Enabled() && form.SysexTimer->Tag == 0; }, SendBound);
        // Read at once, before the clock is evaluated and the window is torn down, as both would
        // add to the CPU and the wall time.
        result.CpuPercent = meter.Percent();
        form.SysexTimer->SetEnabled(false);
        framesPerSecond = clock->FramesPerSecond();
        clock.reset();
    }
    result.Stamps = monitor.Finish(static_cast<std::size_t>(dump.size()), framesPerSecond);
    return result;
}

// velcadi-cli started through a shell that says its process id and then
// becomes it, so that its CPU time can be read from /proc while it runs.
class CliRun {
public:
    explicit CliRun(const std::vector<std::string>& args) {
        // The shell prints $$ and then execs, which keeps the process id. The path after the
        // script becomes $0 and the arguments added below become "$@", so they need no quoting.
        std::vector<std::string> argv = {"sh", "-c", "echo PID $$; exec \"$0\" \"$@\"",
                                         VELCADI_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<ChildProcess>(argv);
        // The id is complete only once its line has ended. If none comes, pid_ stays 0, Sample
        // finds no stat file and reports an exit, and RunToEnd returns -1.
        process_->WaitForOutput(
            [&](const std::string& out) { return out.find('\n') != std::string::npos; }, 5s);
        std::istringstream first(process_->Output());
        std::string word;
        first >> word >> pid_;
    }

    // CPU time of the process in ns and whether it has exited (a zombie keeps
    // its final times until it is reaped).
    bool Sample(std::int64_t& cpuNs) const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The program name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one.
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            return true;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        fields >> state;
        std::string skip;
        for (int i = 0; i < 10; ++i) // ppid .. cmajflt
            fields >> skip;
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        // The kernel counts in clock ticks: at 100 a second each is worth 10,000,000 ns, so the
        // figure moves in 10 ms steps.
        cpuNs = (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
        return state == "Z" || state == "X";
    }

    // Waits until it has exited (or `bound`), measuring its CPU from the
    // first sample after `settle`; -1 when it ran shorter than that.
    double RunToEnd(std::chrono::milliseconds settle, std::chrono::milliseconds bound) {
        const std::int64_t start = MonotonicNs();
        std::int64_t fromNs = -1, fromCpu = 0, lastNs = 0, lastCpu = 0;
        for (;;) {
            std::int64_t cpu = 0;
            const bool exited = Sample(cpu);
            const std::int64_t now = MonotonicNs();
            // The first sample past the settle time becomes the baseline, so start-up is left out.
            // Going from 20 ms to 120 ms of CPU over the next 10 s gives 1 %.
            if (fromNs < 0 && now - start >= settle.count() * 1'000'000) {
                fromNs = now;
                fromCpu = cpu;
            }
            lastNs = now;
            lastCpu = cpu;
            if (exited || now - start >= bound.count() * 1'000'000)
                break;
            // The condition is never met, so this serves as the pause between two samples.
            process_->WaitForOutput([](const std::string&) { return false; }, CliSample);
        }
        process_->Stop();
        // No baseline, or an exit in the very sample that set it, leaves no span to divide by.
        if (fromNs < 0 || lastNs <= fromNs)
            return -1;
        return 100.0 * static_cast<double>(lastCpu - fromCpu) /
               static_cast<double>(lastNs - fromNs);
    }

    std::string Output() const { return process_->Output(); }

private:
    std::unique_ptr<ChildProcess> process_;
    long pid_ = 0;
};

std::string WriteBuiltInDump() {
    const QByteArray dump = BuiltIn();
    // The process id keeps two runs at the same time from sharing a file. main removes it after
    // the last send.
    const std::string path = "/tmp/velcadi-jack-bench-" + std::to_string(::getpid()) + ".syx";
    std::ofstream file(path, std::ios::binary);
    file.write(dump.data(), dump.size());
    return path;
}

// The counterpart of WindowSend with velcadi-cli as the sender, so both rows come from the same
// kind of monitor and the same frame clock.
SendResult CliSend(const JackServer& server, const std::string& file, int Speed) {
    SendResult result;
    Monitor monitor(server);
    if (!monitor.Ready) {
        result.Trouble = "jack_midi_dump did not start";
        return result;
    }
    std::optional<FrameClock> clock(std::in_place);
    // Takes the client name alone, while the window picks the full port name with ":input".
    CliRun cli({"send", "--out", monitor.Name, "--speed", std::to_string(Speed), file});
    result.CpuPercent = cli.RunToEnd(CliSettle, SendBound);
    const double framesPerSecond = clock->FramesPerSecond();
    clock.reset();
    const std::string out = cli.Output();
    // The program's own messages are recognized by this prefix; when one appears, the whole output
    // is kept as the trouble text.
    result.Whole = out.find("velcadi-cli:") == std::string::npos;
    if (!result.Whole)
        result.Trouble = out;
    result.Stamps = monitor.Finish(static_cast<std::size_t>(BuiltIn().size()), framesPerSecond);
    return result;
}

void PacingRow(const Table& table, int period, int speed, const char* program,
               const SendResult& r) {
    // Stamp 0 is the head and the rest are ticks. The rate needs a span between ticks, so a
    // shorter record is reported as failed.
    if (r.Stamps.size() < 4) {
        std::fprintf(stderr, "jack: %s at period %d, speed %d: %zu events. %s\n", program, period,
                     speed, r.Stamps.size(), r.Trouble.c_str());
        table.Row(
            {Fmt("%d", period), Fmt("%d", speed), program, "-", "-", "-", "-", "-", "-", "failed"});
        return;
    }
    const double nominal = NominalRate(speed);
    const std::size_t ticks = r.Stamps.size() - 1;
    // Starts at the first tick, leaving out the head and its pause. With 102 stamps there are 101
    // ticks and 100 gaps; over 1.5 s that is 3 x 100 / 1.5 = 200 bytes a second.
    const double span = r.Stamps.back().Seconds - r.Stamps[1].Seconds;
    // The last block is not 3 bytes: its tick still counts.
    const double measured = TickBytes * static_cast<double>(ticks - 1) / span;
    const double headMs = 1000 * (r.Stamps[1].Seconds - r.Stamps[0].Seconds);
    const std::size_t most = MostBytesInAWindow(r.Stamps);
    table.Row({Fmt("%d", period), Fmt("%d", speed), program, Fmt("%.1f", nominal),
               Fmt("%.2f", measured), Fmt("%+.3f", 100 * (measured - nominal) / nominal),
               Fmt("%.1f", headMs), Fmt("%zu%s", most, most > WireBytesPerWindow ? " (over)" : ""),
               Fmt("%zu", BytesIn(r.Stamps)), r.Whole ? "whole" : "cut short"});
}

struct CpuRow {
    std::string What;
    int Period;
    double Percent;
    const char* Goal;
};

// Both ports open: the output to jack_midi_dump, the input from a peer's output.
// The program's output goes to jack_midi_dump, its input listens to a device
// that says nothing (korbane-emulator, asked for nothing). Both are processes
// of their own, so that only the program's own JACK clients are measured.
struct IdleSetup {
    explicit IdleSetup(const JackServer& server) : monitor(server) {
        if (!monitor.Ready)
            return;
        device = server.RunPeer({VELCADI_EMULATOR, "--jack", "--name", DeviceName});
        ready = server.WaitForPort(DevicePort());
    }
    bool Ready() const { return ready; }
    std::string DevicePort() const { return DeviceName + ":out"; }

    Monitor monitor;
    const std::string DeviceName = JackServer::ClientName("peer");
    std::unique_ptr<ChildProcess> device;
    bool ready = false;
};

double WindowIdle(const JackServer& server, std::chrono::seconds time) {
    IdleSetup setup(server);
    if (!setup.Ready())
        return -1;
    ScopedJackOnly jack(JackServer::ClientName("Velcadi"));
    QuietDialogs dialogs;
    TForm1 form(dialogs);
    if (!PickPort(form.MIDIInComboBox, QString::fromStdString(setup.DevicePort())) ||
        !PickPort(form.MIDIOutComboBox, QString::fromStdString(setup.monitor.Port())))
        return -1;
    RunFor(1s);
    const CpuMeter meter;
    RunFor(time);
    if (form.MidiIn1->OpenResult() != MMSYSERR_NOERROR ||
        form.MidiOut1->OpenResult() != MMSYSERR_NOERROR)
        return -1;
    return meter.Percent();
}

// velcadi-cli asking a device that never answers for its dump: both ports
// open while it waits out its timeout.
double CliIdle(const JackServer& server, std::chrono::seconds time) {
    IdleSetup setup(server);
    if (!setup.Ready())
        return -1;
    const std::string file = "/tmp/velcadi-jack-bench-request-" + std::to_string(::getpid());
    CliRun cli({"request", "--out", setup.monitor.Name, "--in", setup.DevicePort(), "--model",
                "arvane", "-o", file, "--timeout",
                std::to_string(time.count() + 2 * CliSettle.count() / 1000 + 1)});
    const double percent = cli.RunToEnd(CliSettle, time + CliSettle);
    ::unlink(file.c_str());
    return percent;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (!JackServer::Installed()) {
        std::printf("jackd is not installed: nothing measured.\n");
        return 0;
    }
    std::chrono::seconds idle = DefaultIdle;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--idle")
            idle = std::chrono::seconds(std::atoi(argv[i + 1]));
    const std::string file = WriteBuiltInDump();

    std::printf("The built-in dump (2055 B) paced to jack_midi_dump on a private jackd (dummy "
                "driver, 48 kHz, synchronous), by the window and by velcadi-cli. Nominal rate: "
                "3 bytes a tick, at most one tick a 5 ms period. Rate: from the first tick's "
                "block to the last, by the monitor's frame stamps. Head → 1st tick: nominal "
                "%.0f ms (the %.0f ms head pause, then the timer's first %.0f ms period). "
                "Bytes: what the monitor saw of 2055.\n\n",
                HeadPauseMs + TimerPeriodMs, HeadPauseMs, TimerPeriodMs);
    const Table pacing({"period frames:", "speed:", "program", "nominal B/s:", "measured B/s:",
                        "error %:", "head → 1st tick ms:", "max B in 100 ms:", "bytes:", "send"});
    std::vector<CpuRow> cpu;
    for (const int period : Periods) {
        JackServer server(JackServerOptions{.period = period});
        if (!server.Running()) {
            std::fprintf(stderr, "jack: no server at period %d: %s\n", period,
                         server.Error().c_str());
            continue;
        }
        const bool cpuPeriod =
            std::find(std::begin(CpuPeriods), std::end(CpuPeriods), period) != std::end(CpuPeriods);
        for (const int speed : Speeds) {
            std::fprintf(stderr, "jack: period %d, speed %d\n", period, speed);
            const SendResult window = WindowSend(server, speed);
            PacingRow(pacing, period, speed, "window", window);
            const SendResult cli = CliSend(server, file, speed);
            PacingRow(pacing, period, speed, "velcadi-cli", cli);
            if (cpuPeriod && speed == CpuSpeed) {
                cpu.push_back(
                    {"window, paced send at speed 100", period, window.CpuPercent, "<= 0.6"});
                cpu.push_back(
                    {"velcadi-cli, paced send at speed 100", period, cli.CpuPercent, "< 1"});
            }
        }
        if (cpuPeriod) {
            cpu.push_back(
                {Fmt("window idle, both ports open, %lld s", static_cast<long long>(idle.count())),
                 period, WindowIdle(server, idle), "<= 0.3"});
            cpu.push_back({Fmt("velcadi-cli idle (waiting for a dump), both ports open, %lld s",
                               static_cast<long long>(idle.count())),
                           period, CliIdle(server, idle), "< 0.5"});
        }
    }
    ::unlink(file.c_str());

    std::printf("\nCPU time (user + system, all threads) over wall time, in %% of one core. "
                "The window's: this process's, from the click to the last block. velcadi-cli's: "
                "from /proc, from 1 s after its start to its exit. The tempo timer's thread got "
                "%s.\n\n",
                velcadi::midi::LastTimerPriority() > 0
                    ? Fmt("SCHED_FIFO at priority %d", velcadi::midi::LastTimerPriority()).c_str()
                    : "ordinary scheduling (RLIMIT_RTPRIO allows no real-time priority here)");
    const Table table({"what", "period frames:", "CPU % of a core:", "goal"});
    for (const CpuRow& row : cpu)
        table.Row({row.What, Fmt("%d", row.Period),
                   row.Percent < 0 ? std::string("failed") : Fmt("%.3f", row.Percent), row.Goal});
    return 0;
}
