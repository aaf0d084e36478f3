// Rounds of open, send, close and reopen on both ports against the emulated
// Korbane device, while a MIDI clock streams into the input all along. Every
// round must close both devices with every buffer back; the dumps waited for
// must arrive whole. Run under LeakSanitizer, the rounds also show that
// opening and closing leaks nothing.

#include "MidiTestSupport.h"
#include "WaitFor.h"

#include "midi/KorbaneMessages.h"
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/components/MidiIn.h"
#include "midi/components/MidiOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using namespace velcadi;
using namespace std::chrono_literals;
namespace k = velcadi::korbane;
using miditest::Bytes;

constexpr int Rounds = 1000;
constexpr std::uint8_t TimingClock = 0xF8;
// Far faster than a real clock (24 a beat), so that bytes are always on their way.
constexpr auto ClockPeriod = 100us;

// What the port's OnSysEx handler has captured since the last Take.
class Capture {
public:
    void Bind(TMidiIn& in) {
        in.OnSysEx = [this](TObject*, char* data, int size) {
            const std::lock_guard lock(mutex_);
            bytes_.insert(bytes_.end(), data, data + size);
        };
    }
    std::size_t Size() const {
        const std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    Bytes Take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(bytes_, {});
    }

private:
    mutable std::mutex mutex_;
    Bytes bytes_;
};

// Bytes of `sent` that did not arrive as they were: missing or changed.
std::size_t BytesLost(const Bytes& sent, const Bytes& got) {
    std::size_t lost = 0;
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (i >= got.size() || got[i] != sent[i])
            ++lost;
    return lost;
}

TEST(PortRounds, OpenSendCloseAndReopenAThousandTimesWithTrafficFlowing) {
    mmtest::ScopedDeviceTable devices({
        .outputs = {{.name = "Korbane", .korbane = true}},
        .inputs = {{.name = "Korbane", .korbane = true}},
    });
    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    Capture capture;
    capture.Bind(in);
    std::atomic<long> clockBytes{0};
    in.OnShort = [&](TObject*, unsigned char status, unsigned char, unsigned char) {
        if (status == TimingClock)
            ++clockBytes;
    };
    // Real-time bytes fall between the device's bytes without breaking its dump.
    std::jthread clock([](std::stop_token stop) {
        while (!stop.stop_requested()) {
            mmtest::InjectInput(0, {TimingClock}); // refused while the input is closed
            std::this_thread::sleep_for(ClockPeriod);
        }
    });

    Bytes dump = midi::emulated::KorbaneDevice::FactoryDump(k::ModelBelmic);
    auto request = k::ShortMessage(k::ModelBelmic, k::CommandDumpRequest);
    std::size_t bytesLost = 0;
    int dumpsWaitedFor = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        out.SetUsing(true);
        in.SetUsing(true);
        ASSERT_EQ(out.OpenResult(), MMSYSERR_NOERROR);
        ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);
        capture.Take();

        out.SysEx(reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()));
        // Every other round closes while the answer may still be on its way.
        if (round % 2 == 0) {
            const bool arrived = test::WaitFor([&] { return capture.Size() >= dump.size(); });
            const Bytes got = capture.Take();
            ASSERT_TRUE(arrived) << got.size() << " bytes of the dump arrived";
            bytesLost += BytesLost(dump, got);
            ++dumpsWaitedFor;
            // The dump goes back to the device, which stores it.
            out.SysEx(reinterpret_cast<char*>(dump.data()), static_cast<int>(dump.size()));
        }

        in.SetUsing(false);
        out.SetUsing(false);
        ASSERT_EQ(in.CloseResult(), MMSYSERR_NOERROR) << "a buffer was not given back";
        ASSERT_EQ(out.CloseResult(), MMSYSERR_NOERROR);
        ASSERT_FALSE(mmtest::QueuedInputBuffers(0));
        // A late answer goes nowhere now, not into the next round's capture.
        mmtest::DrainInputs();
    }
    clock.request_stop();
    clock.join();

    EXPECT_EQ(bytesLost, 0u);
    EXPECT_GT(clockBytes.load(), 0) << "no traffic flowed";
    std::printf("%d rounds, %d dumps captured whole, %zu bytes lost, %ld clock bytes received\n",
                Rounds, dumpsWaitedFor, bytesLost, clockBytes.load());
}

} // namespace
