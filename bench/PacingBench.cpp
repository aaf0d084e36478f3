// Pacing of the window's paced send, measured where the bytes arrive.
//
// The real window sends the built-in dump and a 32999-byte dump at several
// speeds to an emulated device that takes bytes at the MIDI wire rate (the
// time each block was handed to it) and, when jackd is installed, through a
// private JACK server to jack_midi_dump (the frame time it prints for each
// event). For each send: the rate of the blocks after the head against the
// nominal rate, the time from the head to the last byte against the
// schedule's figure, and the most bytes in any 100 ms.
//
// Sends longer than the bound (30 s) are measured over their first 30 s of
// blocks unless --full is given; a whole 32999-byte dump at speed 6 takes
// about an hour and a half.
//
// Usage: pacing_bench [--full] [--no-jack]

#include "app/BuiltInDump.h"
#include "bench/JackFrameClock.h"
#include "bench/WindowBench.h"
#include "midi/MidiWire.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/support/JackMidiMonitor.h"
#include "tests/support/JackServer.h"
#include "timing/TempoTimer.h"

#include <QApplication>
#include <QLabel>

using namespace velcadi::bench;
using namespace std::chrono_literals;
using velcadi::test::JackMidiMonitor;
using velcadi::test::JackServer;
using velcadi::test::MonitoredEvent;

namespace {

constexpr int Speeds[] = {6, 100, 300, 600, 1000};
constexpr int LargestDump = 32999;
constexpr auto DefaultBound = 30s;
constexpr double HeadPauseSeconds = 0.25;
constexpr double TimerPeriodSeconds = 0.005;
constexpr double MaxTicksPerSecond = 1 / TimerPeriodSeconds;
constexpr int TickBytes = 3;
constexpr std::int64_t WindowNs = 100'000'000;
// The wire's share of a 100 ms window: 3125 B/s.
constexpr std::size_t WireBytesPerWindow = velcadi::midi::WireBytesPerSecond / 10;
// How long the last events may take to show in jack_midi_dump's output.
constexpr auto MonitorBound = 10s;

struct Arrival {
    std::int64_t Ns;
    std::size_t Bytes;
};

struct Case {
    const char* DumpName;
    QByteArray Dump;
    int Speed;
};

// The speed box's rule: ticks come at Tempo × 24 ÷ 60 a second, at most one a period.
int TempoOf(int Speed) {
    return Speed * 240 / 288;
}
double TicksPerSecond(int Speed) {
    return std::min(TempoOf(Speed) * TTempoTimer::TicksPerBeat / 60.0, MaxTicksPerSecond);
}
// Blocks after the head: 3 bytes each, the last one 4 to 6.
int TicksOf(int Length) {
    return (Length - 6 - 4) / TickBytes + 1;
}
// Head pause, the first tick one period after the timer starts, then the rest.
double ExpectedSeconds(int Length, int Speed) {
    return HeadPauseSeconds + TimerPeriodSeconds + (TicksOf(Length) - 1) / TicksPerSecond(Speed);
}

std::size_t MostBytesInAWindow(const std::vector<Arrival>& arrivals) {
    std::size_t most = 0, sum = 0;
    std::size_t first = 0;
    for (const Arrival& a : arrivals) {
        sum += a.Bytes;
        while (a.Ns - arrivals[first].Ns >= WindowNs)
            sum -= arrivals[first++].Bytes;
        most = std::max(most, sum);
    }
    return most;
}

void Report(const Table& table, const Case& c, const char* path,
            const std::vector<Arrival>& arrivals, bool whole) {
    const double nominal = TickBytes * TicksPerSecond(c.Speed);
    std::size_t bytes = 0;
    for (const Arrival& a : arrivals)
        bytes += a.Bytes;
    const std::string over =
        whole ? Fmt("whole (%zu B)", bytes)
              : Fmt("first %.0f s (%zu B)",
                    static_cast<double>(arrivals.back().Ns - arrivals[0].Ns) / NsPerSecond, bytes);
    std::string rate = "-", error = "-", total = "-", expected = "-";
    // Block pace after the head: 3 bytes a tick over the ticks' span.
    const std::size_t ticks = arrivals.size() - 1;
    if (ticks >= 3) {
        const double span = static_cast<double>(arrivals.back().Ns - arrivals[1].Ns) / NsPerSecond;
        // A whole send's last block is not 3 bytes: its tick still counts.
        const double measured = TickBytes * static_cast<double>(ticks - 1) / span;
        rate = Fmt("%.2f", measured);
        error = Fmt("%+.3f", 100 * (measured - nominal) / nominal);
    }
    if (whole) {
        const double seconds =
            static_cast<double>(arrivals.back().Ns - arrivals.front().Ns) / NsPerSecond;
        total = Fmt("%.3f", seconds);
        expected = Fmt("%.3f", ExpectedSeconds(c.Dump.size(), c.Speed));
    }
    const std::size_t most = MostBytesInAWindow(arrivals);
    table.Row({c.DumpName, Fmt("%d", c.Speed), Fmt("%d", TempoOf(c.Speed)), path, over,
               Fmt("%.1f", nominal), rate, error, total, expected,
               Fmt("%zu%s", most, most > WireBytesPerWindow ? " (over)" : "")});
}

// Sends c through the window to the output named Port; Arrivals() then says
// when the bytes arrived. Returns whether the send ran whole.
bool PacedSend(TForm1& form, const Case& c, const QString& port, std::chrono::seconds bound) {
    if (!PickPort(form.MIDIOutComboBox, port) || !form.MidiOut1->Using()) {
        std::fprintf(stderr, "pacing: no output port %s\n", qPrintable(port));
        return false;
    }
    SetCurrentDump(c.Dump);
    form.SysexSendSpeed->setValue(c.Speed);
    form.SlowSendToKorbaneClick(); // returns once the head pause is over
    const bool whole =
        RunUntil([&] { return !form.SysexTimer->Enabled() && form.SysexTimer->Tag == 0; }, bound);
    form.SysexTimer->SetEnabled(false);
    RunFor(50ms); // the window shows what the ticks posted
    return whole;
}

std::vector<Arrival> EmulatedArrivals() {
    std::vector<Arrival> arrivals;
    for (const auto& record : velcadi::mmtest::SentTo(0)) {
        if (record.kind != velcadi::mmtest::SentRecord::Kind::Long)
            continue;
        arrivals.push_back(
            {std::chrono::duration_cast<std::chrono::nanoseconds>(record.when.time_since_epoch())
                 .count(),
             record.bytes.size()});
    }
    return arrivals;
}

// The events jack_midi_dump printed, each at its frame time.
std::vector<Arrival> DumpedArrivals(const std::string& output,
                                    double framesPerSecond = JackNominalFramesPerSecond) {
    std::vector<Arrival> arrivals;
    for (const MonitoredEvent& event : velcadi::test::ParseMonitorOutput(output))
        arrivals.push_back({static_cast<std::int64_t>(static_cast<double>(event.frame) /
                                                      framesPerSecond * NsPerSecond),
                            event.bytes.size()});
    return arrivals;
}

std::size_t BytesIn(const std::vector<Arrival>& arrivals) {
    std::size_t bytes = 0;
    for (const Arrival& a : arrivals)
        bytes += a.Bytes;
    return bytes;
}

void RunEmulated(const Table& table, const Case& c, std::chrono::seconds bound) {
    velcadi::mmtest::ScopedDeviceTable devices(
        {.outputs = {{.name = "Wire"}},
         .pacing = velcadi::midi::emulated::KorbaneDevice::Pacing::WireRate});
    QuietDialogs dialogs;
    std::vector<Arrival> arrivals;
    bool whole = false;
    {
        TForm1 form(dialogs);
        whole = PacedSend(form, c, "Wire", bound);
        arrivals = EmulatedArrivals();
    }
    if (arrivals.size() < 2) {
        std::fprintf(stderr, "pacing: nothing arrived (%s at %d)\n", c.DumpName, c.Speed);
        return;
    }
    Report(table, c, "emulated", arrivals, whole);
}

void RunJack(const Table& table, const Case& c, std::chrono::seconds bound) {
    JackServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "pacing: no JACK server: %s\n", server.Error().c_str());
        return;
    }
    JackMidiMonitor monitor(server);
    const std::string monitorPort = monitor.InputPort();
    if (!monitor.Running()) {
        std::fprintf(stderr, "pacing: jack_midi_dump did not start: %s\n",
                     monitor.Output().c_str());
        return;
    }
    bool whole = false;
    double framesPerSecond = JackNominalFramesPerSecond;
    {
        ScopedJackOnly jack(JackServer::ClientName("Velcadi"));
        QuietDialogs dialogs;
        TForm1 form(dialogs);
        // Open only while the send runs: libjack has been seen to hang in the
        // close of a client while other clients come and go on a loaded server.
        std::optional<FrameClock> clock(std::in_place);
        whole = PacedSend(form, c, QString::fromStdString(monitorPort), bound);
        framesPerSecond = clock->FramesPerSecond();
        clock.reset();
    }
    // A bounded send: what the monitor printed by now is its prefix.
    if (whole)
        (void)monitor.WaitForBytes(static_cast<std::size_t>(c.Dump.size()), MonitorBound);
    monitor.Stop();
    const std::vector<Arrival> arrivals = DumpedArrivals(monitor.Output(), framesPerSecond);
    if (arrivals.size() < 2) {
        std::fprintf(stderr, "pacing: nothing reached jack_midi_dump (%s at %d)\n", c.DumpName,
                     c.Speed);
        return;
    }
    if (whole && BytesIn(arrivals) != static_cast<std::size_t>(c.Dump.size()))
        std::fprintf(stderr, "pacing: jack_midi_dump saw %zu of %d bytes\n", BytesIn(arrivals),
                     static_cast<int>(c.Dump.size()));
    Report(table, c, Fmt("JACK (%.0f frames/s)", framesPerSecond).c_str(), arrivals, whole);
}

} // namespace

int main(int argc, char** argv) {
    const bool full = HasFlag(argc, argv, "--full");
    const bool jack = !HasFlag(argc, argv, "--no-jack") && JackServer::Installed();
    QApplication app(argc, argv);

    const std::span<const char> builtIn = BuiltInDump();
    const QByteArray builtInDump(builtIn.data(), DumpLength(builtIn.data()));
    std::vector<Case> cases;
    for (int speed : Speeds)
        cases.push_back({"built-in", builtInDump, speed});
    for (int speed : Speeds)
        cases.push_back({"32999 B", DumpOfLength(LargestDump), speed});

    const auto bound = full ? std::chrono::duration_cast<std::chrono::seconds>(24h) : DefaultBound;
    std::printf("Nominal rate: 3 bytes a tick, Tempo × 24 ÷ 60 ticks a second, at most one tick "
                "per 5 ms period (1.2 × tempo B/s, at most 600). Rate: the blocks after the head, "
                "from the first tick's block to the last. Total: head to last byte, against the "
                "head pause + one period + the ticks at the nominal rate. JACK: jack_midi_dump's "
                "frame stamps, turned into seconds at the frame rate the server kept against "
                "the monotonic clock over the send (nominal 48000). %s\n\n",
                full ? "Every send ran whole (--full)."
                     : "Sends longer than 30 s were measured over their first 30 s "
                       "(--full runs them whole).");
    if (!jack)
        std::printf("%s\n\n", HasFlag(argc, argv, "--no-jack")
                                  ? "JACK rows skipped (--no-jack)."
                                  : "jackd is not installed: JACK rows skipped.");
    const Table table({"dump", "speed:", "tempo:", "path", "measured over", "nominal B/s:",
                       "measured B/s:", "error %:", "total s:", "expected s:", "max B in 100 ms:"});
    for (const Case& c : cases) {
        RunEmulated(table, c, bound);
        if (jack)
            RunJack(table, c, bound);
    }
    std::printf("\nWire rate: %zu B in 100 ms.\n", WireBytesPerWindow);
    return 0;
}
