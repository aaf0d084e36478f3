// Reception of a 32999-byte dump by the window through TMidiIn and its 8
// buffers of 128 bytes: handed over at once and at the MIDI wire rate, on the
// emulated backend and through a private JACK server from a peer client.
// For each: bytes delivered and lost (the services' count of SysEx bytes that
// found no buffer), buffers handed to OnSysEx, whether the capture became the
// current dump, and the time from the last byte to "Done !!" on the window
// thread.
//
// Then the largest burst: back-to-back dumps handed over at once to a TMidiIn
// whose handler takes 100 µs a buffer (a slow window), growing until bytes are
// lost or the largest size has passed.
//
// Usage: reception_bench [--no-jack]

#include "app/PacedCaption.h"
#include "bench/WindowBench.h"
#include "midi/MidiWire.h"
#include "midi/components/MidiIn.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/support/JackServer.h"

#include <QApplication>
#include <QLabel>

#include <atomic>
#include <thread>

using namespace velcadi::bench;
using namespace std::chrono_literals;
using velcadi::test::JackServer;
namespace mmtest = velcadi::mmtest;

namespace {

constexpr int LargestDump = 32999;
constexpr auto ReceiveBound = 60s;
constexpr std::int64_t FeedStepNs = 1'000'000; // the wire feeder hands bytes over every 1 ms
constexpr auto SlowHandler = 100us;
constexpr int BurstDumps[] = {1, 4, 16, 64};

std::vector<std::uint8_t> Bytes(const QByteArray& data) {
    return {data.begin(), data.end()};
}

// Notes the first time the receive count shows "Done !!" (as its caption
// shows it), or the status line says the capture was refused for damage the
// input reported: the input thread's posts to the window are run here one at
// a time and the status read after each.
class DoneWatch : public QObject {
public:
    DoneWatch(QObject* window, const QLabel* count, const QLabel* status) : status_(status) {
        for (TPacedCaption* caption : window->findChildren<TPacedCaption*>())
            if (caption->Label() == count)
                connect(caption, &TPacedCaption::Shown, this, [this](const QString& text) {
                    if (!Ended() && text == QStringLiteral("Done !!"))
                        DoneNs = MonotonicNs();
                });
        window->installEventFilter(this);
    }
    std::int64_t DoneNs = 0;
    bool Refused = false;

    bool Ended() const { return DoneNs != 0 || Refused; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MetaCall || Ended())
            return false;
        watched->event(event);
        if (status_->text() == QStringLiteral("Dump damaged, request it again !"))
            Refused = true;
        return true;
    }

private:
    const QLabel* status_;
};

// What OnSysEx was handed, counted on the input thread.
struct Counts {
    std::atomic<std::size_t> Buffers{0};
    std::atomic<std::size_t> Bytes{0};
};

// The window's receive handler, counted.
void CountInto(TForm1& form, Counts& counts) {
    form.MidiIn1->OnSysEx = [&form, &counts](TObject* sender, char* data, int size) {
        ++counts.Buffers;
        counts.Bytes += static_cast<std::size_t>(size);
        form.MidiIn1SysEx(sender, data, size);
    };
}

const Table& ReceptionTable() {
    static const Table table({"path", "delivery", "bytes delivered:", "bytes lost:", "buffers:",
                              "capture", "last byte to \"Done !!\" ms:"});
    return table;
}

// Feeds `bytes` to `hand` as they would come off a wire: every 1 ms the bytes
// that the wire has carried by then. Returns when the last piece was handed over.
std::int64_t FeedAtWireRate(std::span<const std::uint8_t> bytes,
                            const std::function<void(std::span<const std::uint8_t>)>& hand) {
    const std::int64_t start = MonotonicNs();
    const std::int64_t byteNs = velcadi::midi::WireByteTime.count() * 1000;
    std::size_t sent = 0;
    std::int64_t last = start;
    for (std::int64_t step = 1; sent < bytes.size(); ++step) {
        const std::int64_t deadline = start + step * FeedStepNs;
        const timespec when = velcadi::midi::ToTimespec(deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
        const std::size_t due =
            std::min(bytes.size(), static_cast<std::size_t>((deadline - start) / byteNs));
        if (due > sent) {
            last = MonotonicNs();
            hand(bytes.subspan(sent, due - sent));
            sent = due;
        }
    }
    return last;
}

void Row(const char* path, const char* delivery, const Counts& counts, std::uint64_t lost,
         std::int64_t lastByteNs, const DoneWatch& watch, const QByteArray& dump) {
    QByteArray current;
    {
        std::lock_guard lock(SendBufferMutex);
        current = QByteArray(SendBuffer, DumpLength(SendBuffer));
    }
    ReceptionTable().Row(
        {path, delivery, Fmt("%zu", counts.Bytes.load()), Fmt("%llu", (unsigned long long)lost),
         Fmt("%zu", counts.Buffers.load()),
         watch.Refused     ? "refused: damage reported"
         : current == dump ? "whole"
                           : "WRONG",
         watch.DoneNs ? Fmt("%.2f", static_cast<double>(watch.DoneNs - lastByteNs) / NsPerMs)
                      : "never"});
}

void ReceiveEmulated(bool atWireRate) {
    mmtest::ScopedDeviceTable devices({.inputs = {{.name = "In"}}});
    QuietDialogs dialogs;
    TForm1 form(dialogs);
    Counts counts;
    CountInto(form, counts);
    PickFirstPort(form.MIDIInComboBox);
    DoneWatch watch(&form, form.SysexReceiveCount, form.StatusLabel);
    const QByteArray dump = DumpOfLength(LargestDump);
    const std::vector<std::uint8_t> bytes = Bytes(dump);

    std::int64_t lastByte = 0;
    std::jthread feeder([&] {
        if (atWireRate) {
            lastByte = FeedAtWireRate(bytes, [](auto piece) { mmtest::InjectInput(0, piece); });
        } else {
            lastByte = MonotonicNs();
            mmtest::InjectInput(0, bytes);
        }
    });
    RunUntil([&] { return watch.Ended(); }, ReceiveBound);
    feeder.join();
    Row("emulated", atWireRate ? "wire rate (3125 B/s)" : "at once", counts,
        mmtest::DroppedSysExBytes(), lastByte, watch, dump);
}

// A peer JACK client whose output feeds the window's input.
struct JackPeer {
    std::unique_ptr<velcadi::midi::Backend> backend;
    std::unique_ptr<velcadi::midi::OutputDevice> out;
    std::string port;
};

JackPeer OpenPeer(const JackServer& server, bool paced,
                  std::unique_ptr<velcadi::test::ChildProcess>& monitor) {
    JackPeer peer;
    const std::string monitorName = JackServer::ClientName("monitor");
    monitor = server.RunPeer({"jack_midi_dump", monitorName});
    if (!server.WaitForPort(monitorName + ":input"))
        return peer;
    const std::string name = JackServer::ClientName(paced ? "pacedpeer" : "peer");
    peer.backend = velcadi::midi::MakeJackBackend(velcadi::midi::JackBackendOptions{name, paced});
    const auto outputs = peer.backend->OutputNames();
    const auto found = std::find(outputs.begin(), outputs.end(), monitorName + ":input");
    MMRESULT result = MMSYSERR_ERROR;
    peer.out = peer.backend->OpenOutput(static_cast<std::size_t>(found - outputs.begin()), result);
    peer.port = name + ":out_1";
    return peer;
}

void ReceiveJack(bool atWireRate) {
    JackServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "reception: no JACK server: %s\n", server.Error().c_str());
        return;
    }
    std::unique_ptr<velcadi::test::ChildProcess> monitor;
    JackPeer peer = OpenPeer(server, atWireRate, monitor);
    if (!peer.out) {
        std::fprintf(stderr, "reception: the JACK peer did not open\n");
        return;
    }
    ScopedJackOnly jack(JackServer::ClientName("Velcadi"));
    QuietDialogs dialogs;
    TForm1 form(dialogs);
    Counts counts;
    CountInto(form, counts);
    if (!PickPort(form.MIDIInComboBox, QString::fromStdString(peer.port))) {
        std::fprintf(stderr, "reception: no JACK input %s\n", peer.port.c_str());
        return;
    }
    DoneWatch watch(&form, form.SysexReceiveCount, form.StatusLabel);
    const QByteArray dump = DumpOfLength(LargestDump);
    const std::vector<std::uint8_t> bytes = Bytes(dump);
    const std::uint64_t lostBefore = mmtest::DroppedSysExBytes();
    std::atomic<std::int64_t> lastByte = 0;
    if (peer.out->SendLong(bytes, [&](bool) { lastByte = MonotonicNs(); }) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "reception: the JACK peer refused the dump\n");
        return;
    }
    RunUntil([&] { return watch.Ended() && lastByte != 0; }, ReceiveBound);
    Row("JACK", atWireRate ? "wire rate (peer paced)" : "at once", counts,
        mmtest::DroppedSysExBytes() - lostBefore, lastByte, watch, dump);
    peer.out->Reset();
}

// ---- the largest burst ---------------------------------------------------

struct Burst {
    std::size_t Delivered = 0;
    std::uint64_t Lost = 0;
    double Seconds = 0;
    std::string Problem; // why nothing was measured: the input did not open, a send was refused
};

// A TMidiIn whose handler takes SlowHandler a buffer, on input device Port;
// Send hands `count` dumps over at once.
// Send returns how many of the dumps its sender refused.
Burst SlowReceive(int port, int count,
                  const std::function<int(const std::vector<std::uint8_t>&, int)>& send) {
    TComponent owner(nullptr);
    auto* in = new TMidiIn(&owner);
    std::atomic<std::size_t> delivered = 0;
    in->OnSysEx = [&](TObject*, char*, int size) {
        std::this_thread::sleep_for(SlowHandler);
        delivered += static_cast<std::size_t>(size);
    };
    in->SetPort(port);
    in->SetUsing(true);
    if (in->OpenResult() != MMSYSERR_NOERROR)
        return {.Problem = "the input did not open: error " + std::to_string(in->OpenResult())};
    const std::uint64_t lostBefore = mmtest::DroppedSysExBytes();
    const std::vector<std::uint8_t> dump = Bytes(DumpOfLength(LargestDump));
    const std::size_t total = dump.size() * static_cast<std::size_t>(count);
    const CpuMeter clock;
    if (const int refused = send(dump, count); refused > 0) {
        in->SetUsing(false);
        return {.Problem = std::to_string(refused) + " of the dumps refused by the sender"};
    }
    const std::int64_t deadline = MonotonicNs() + 120'000'000'000;
    std::uint64_t lost = 0;
    while (MonotonicNs() < deadline) {
        lost = mmtest::DroppedSysExBytes() - lostBefore;
        if (delivered + lost >= total)
            break;
        std::this_thread::sleep_for(1ms);
    }
    Burst burst{delivered.load(), lost, clock.WallSeconds(), {}};
    in->SetUsing(false);
    return burst;
}

void BurstRow(const Table& table, const char* path, int count, const Burst& b) {
    table.Row({path, Fmt("%d", count), Fmt("%zu", LargestDump * std::size_t(count)),
               Fmt("%zu", b.Delivered), Fmt("%llu", (unsigned long long)b.Lost),
               b.Problem.empty() ? Fmt("%.2f", b.Seconds) : b.Problem});
}

void Bursts(bool jack) {
    const Table table(
        {"path", "burst (dumps of 32999 B)", "bytes:", "delivered:", "lost:", "s to take it:"});
    for (int count : BurstDumps) {
        mmtest::ScopedDeviceTable devices({.inputs = {{.name = "In"}}});
        const Burst b = SlowReceive(0, count, [](const auto& dump, int n) {
            int refused = 0;
            for (int i = 0; i < n; ++i)
                refused += mmtest::InjectInput(0, dump) ? 0 : 1;
            return refused;
        });
        BurstRow(table, "emulated", count, b);
        if (b.Lost)
            break;
    }
    if (!jack)
        return;
    JackServer server;
    if (!server.Running())
        return;
    std::unique_ptr<velcadi::test::ChildProcess> monitor;
    JackPeer peer = OpenPeer(server, false, monitor);
    if (!peer.out)
        return;
    ScopedJackOnly only(JackServer::ClientName("Velcadi"));
    int port = -1;
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            peer.port.starts_with(caps.szPname))
            port = static_cast<int>(i);
    }
    if (port < 0)
        return;
    for (int count : BurstDumps) {
        const Burst b = SlowReceive(port, count, [&](const auto& dump, int n) {
            int refused = 0;
            for (int i = 0; i < n; ++i)
                if (peer.out->SendLong(dump, [](bool) {}) != MMSYSERR_NOERROR)
                    ++refused;
            return refused;
        });
        BurstRow(table, "JACK", count, b);
        if (b.Delivered < LargestDump * std::size_t(count))
            break;
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool jack = !HasFlag(argc, argv, "--no-jack") && JackServer::Installed();
    QApplication app(argc, argv);
    std::printf("A 32999-byte dump into the window (TMidiIn, 8 buffers of 128 bytes). Lost: "
                "SysEx bytes that found no queued buffer, as the services count them. Last "
                "byte: when the feeder handed it over (emulated), or when the peer's port "
                "took it (JACK: it goes out within a few cycles, or paced over the wire's "
                "time, about 10.6 s for this dump, which that row then measures). \"Done "
                "!!\": when the window thread showed it.\n\n");
    ReceiveEmulated(false);
    ReceiveEmulated(true);
    if (jack) {
        ReceiveJack(false);
        ReceiveJack(true);
    }
    std::printf("\nLargest burst: back-to-back dumps handed over at once while the handler "
                "takes %lld µs a buffer, up to 64 dumps (2.1 MB). Delivered: bytes that reached "
                "OnSysEx. The input thread queues what the backend hands it without a fixed "
                "bound and gives each full buffer back before it parses on, so a slow handler "
                "delays the bytes rather than losing them.\n\n",
                static_cast<long long>(SlowHandler.count()));
    Bursts(jack);
    return 0;
}
