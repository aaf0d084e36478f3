// What the window costs the machine: whole-process CPU time (user + system,
// every thread) over wall time, from the kernel's accounting.
//
// - the window's paced send of the built-in dump at speed 100 to an emulated
//   device that takes bytes at the MIDI wire rate;
// - beside it, the same send made the naive way: a copy of the send loop,
//   local to this benchmark, driven by the same tempo timer, that spins on
//   the header's flags until each block is done instead of sleeping until
//   the services wake it;
// - the window idle with both ports open, on the emulated device and on a
//   private JACK server, for 30 s each (60 s with --full). jack_bench
//   measures JACK at several periods, and velcadi-cli too.
//
// Usage: cpu_bench [--full] [--no-jack]

#include "app/BuiltInDump.h"
#include "bench/WindowBench.h"
#include "midi/mmsystem.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/support/JackServer.h"
#include "timing/TempoTimer.h"

#include <QApplication>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace velcadi::bench;
using namespace std::chrono_literals;
using velcadi::test::JackServer;
using Pacing = velcadi::midi::emulated::KorbaneDevice::Pacing;

namespace {

constexpr int Speed = 100;
constexpr unsigned short Tempo = Speed * 240 / 288;
constexpr int HeadBytes = 6;
constexpr int TickBytes = 3;
constexpr int LastStepBelow = 7;
constexpr auto HeadPause = 250ms;
constexpr auto SendBound = 120s;

velcadi::mmtest::DeviceTable WireDevice() {
    return {.outputs = {{.name = "Korbane", .korbane = true}},
            .inputs = {{.name = "Korbane", .korbane = true}},
            .pacing = Pacing::WireRate};
}

QByteArray BuiltIn() {
    const std::span<const char> dump = BuiltInDump();
    return QByteArray(dump.data(), DumpLength(dump.data()));
}

double WindowSend(double& seconds) {
    velcadi::mmtest::ScopedDeviceTable devices(WireDevice());
    QuietDialogs dialogs;
    TForm1 form(dialogs);
    PickFirstPort(form.MIDIOutComboBox);
    SetCurrentDump(BuiltIn());
    form.SysexSendSpeed->setValue(Speed);
    const CpuMeter meter;
    form.SlowSendToKorbaneClick();
    RunUntil([&] { return !form.SysexTimer->Enabled() && form.SysexTimer->Tag == 0; }, SendBound);
    seconds = meter.WallSeconds();
    return meter.Percent();
}

// One block out, then a spin on its flags until the device is done with it.
void SpinSend(HMIDIOUT out, char* data, int length) {
    MIDIHDR header;
    header.lpData = data;
    header.dwBufferLength = static_cast<DWORD>(length);
    if (midiOutPrepareHeader(out, &header, sizeof header) != MMSYSERR_NOERROR)
        return;
    if (midiOutLongMsg(out, &header, sizeof header) == MMSYSERR_NOERROR)
        while (!(header.dwFlags.load() & MHDR_DONE)) {
        }
    (void)midiOutUnprepareHeader(out, &header, sizeof header);
}

// The paced send with a spinning wait: the head, the pause, then 3 bytes a tick.
double SpinningSend(double& seconds) {
    velcadi::mmtest::ScopedDeviceTable devices(WireDevice());
    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "cpu: the emulated output did not open\n");
        return 0;
    }
    QByteArray dump = BuiltIn();
    std::atomic<int> remaining = static_cast<int>(dump.size()) - HeadBytes;
    int position = HeadBytes;
    std::atomic<bool> finished = false;
    {
        TTempoTimer timer(nullptr);
        timer.SetTempo(Tempo);
        timer.OnTimer = [&](TObject*, char) {
            if (remaining < LastStepBelow) {
                SpinSend(out, dump.data() + position, remaining);
                timer.SetEnabled(false);
                remaining = 0;
                finished = true;
                return;
            }
            SpinSend(out, dump.data() + position, TickBytes);
            position += TickBytes;
            remaining -= TickBytes;
        };
        const CpuMeter meter;
        SpinSend(out, dump.data(), HeadBytes);
        std::this_thread::sleep_for(HeadPause);
        timer.SetEnabled(true);
        while (!finished)
            std::this_thread::sleep_for(10ms);
        seconds = meter.WallSeconds();
        const double percent = meter.Percent();
        (void)midiOutClose(out);
        return percent;
    }
}

double IdleEmulated(std::chrono::seconds time) {
    velcadi::mmtest::ScopedDeviceTable devices(WireDevice());
    QuietDialogs dialogs;
    TForm1 form(dialogs);
    PickFirstPort(form.MIDIInComboBox);
    PickFirstPort(form.MIDIOutComboBox);
    RunFor(1s); // the device announces itself
    const CpuMeter meter;
    RunFor(time);
    return meter.Percent();
}

// Both ports open on JACK: the output to jack_midi_dump, the input from a
// peer client's output.
double IdleJack(std::chrono::seconds time, bool& ran) {
    ran = false;
    JackServer server;
    if (!server.Running())
        return 0;
    const std::string monitorName = JackServer::ClientName("monitor");
    auto monitor = server.RunPeer({"jack_midi_dump", monitorName});
    const QString monitorPort = QString::fromStdString(monitorName + ":input");
    if (!server.WaitForPort(monitorName + ":input"))
        return 0;
    auto peer = velcadi::midi::MakeJackBackend(JackServer::ClientName("peer"));
    const auto peerOutputs = peer->OutputNames();
    const auto found = std::find(peerOutputs.begin(), peerOutputs.end(), monitorName + ":input");
    MMRESULT result = MMSYSERR_ERROR;
    auto peerOut = peer->OpenOutput(static_cast<std::size_t>(found - peerOutputs.begin()), result);
    if (!peerOut)
        return 0;
    const QString peerPort = QString::fromStdString(JackServer::ClientName("peer") + ":out_1");

    ScopedJackOnly jack(JackServer::ClientName("Velcadi"));
    QuietDialogs dialogs;
    TForm1 form(dialogs);
    if (!PickPort(form.MIDIInComboBox, peerPort) || !PickPort(form.MIDIOutComboBox, monitorPort))
        return 0;
    RunFor(1s);
    const CpuMeter meter;
    RunFor(time);
    ran = form.MidiIn1->OpenResult() == MMSYSERR_NOERROR &&
          form.MidiOut1->OpenResult() == MMSYSERR_NOERROR;
    return meter.Percent();
}

} // namespace

int main(int argc, char** argv) {
    const bool full = HasFlag(argc, argv, "--full");
    const bool jack = !HasFlag(argc, argv, "--no-jack") && JackServer::Installed();
    QApplication app(argc, argv);
    const std::chrono::seconds idle = full ? 60s : 30s;

    std::printf("Process CPU time (user + system, all threads) over wall time, in %% of one "
                "core. Sends: the built-in dump (2055 B) at speed 100 (tempo 83) to an emulated "
                "device at the wire rate, from the click to the last block. Idle: %lld s with "
                "both ports open%s.\n\n",
                static_cast<long long>(idle.count()),
                full ? "" : " (shortened from 60 s; --full runs 60 s)");
    const Table table({"what", "wall s:", "CPU % of a core:", "goal"});
    double seconds = 0;
    double percent = WindowSend(seconds);
    table.Row({"window's paced send (sleeps until each block is done)", Fmt("%.2f", seconds),
               Fmt("%.3f", percent), "<= 0.6"});
    percent = SpinningSend(seconds);
    table.Row({"the same send, spinning on the header flags (comparison)", Fmt("%.2f", seconds),
               Fmt("%.3f", percent), "-"});
    percent = IdleEmulated(idle);
    table.Row({"window idle, both ports open, emulated device",
               Fmt("%lld", static_cast<long long>(idle.count())), Fmt("%.3f", percent), "< 0.5"});
    if (jack) {
        bool ran = false;
        percent = IdleJack(idle, ran);
        if (ran)
            table.Row({"window idle, both ports open, JACK (dummy driver, 256 frames at 48 kHz)",
                       Fmt("%lld", static_cast<long long>(idle.count())), Fmt("%.3f", percent),
                       "<= 0.3"});
        else
            std::printf("\n(JACK idle not measured: the ports did not open)\n");
    }
    return 0;
}
