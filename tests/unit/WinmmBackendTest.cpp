// The winmm backend against a fake winmm.dll: what goes out, what comes in,
// resets, refusals and closing. Wine lists no MIDI devices, so the device is
// the fake's.

#include "tests/unit/FakeWinmm.h"
#include "tests/unit/WaitFor.h"

#include "midi/backends/Registry.h"
#include "midi/backends/winmm/WinmmBackend.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using velcadi::midi::Backend;
using velcadi::midi::InputSink;
using velcadi::test::WaitFor;
using velcadi::winmmtest::FakeWinmm;
using Bytes = std::vector<std::uint8_t>;

class RecordingSink : public InputSink {
public:
    void Receive(std::span<const std::uint8_t> bytes) override {
        const std::lock_guard lock(lock_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void Damaged() override { ++damaged_; }

    Bytes Received() const {
        const std::lock_guard lock(lock_);
        return bytes_;
    }
    int DamageCount() const { return damaged_; }

private:
    mutable std::mutex lock_;
    Bytes bytes_;
    std::atomic<int> damaged_{0};
};

// The `done` results of a port's blocks, in the order they came.
class DoneLog {
public:
    velcadi::midi::SendDone Callback() {
        return [this](bool sent) {
            const std::lock_guard lock(lock_);
            results_.push_back(sent);
        };
    }
    std::vector<bool> Results() const {
        const std::lock_guard lock(lock_);
        return results_;
    }

private:
    mutable std::mutex lock_;
    std::vector<bool> results_;
};

Bytes SysEx(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 0x80);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// winmm's codes, as the services share them.
constexpr MMRESULT NoMemory = MMSYSERR_NOMEM;
constexpr MMRESULT NotReady = MIDIERR_NOTREADY;
constexpr MMRESULT NoDevice = MIDIERR_NODEVICE;

class WinmmBackendTest : public testing::Test {
protected:
    FakeWinmm fake{{"USB MIDI Out", "Ünïcode Ωut"}, {"USB MIDI In"}};
    std::unique_ptr<Backend> backend = velcadi::midi::winmm::MakeWinmmBackend();
};

TEST_F(WinmmBackendTest, ListsWinmmsDevicesInItsOrderWithTheirNamesInUtf8) {
    EXPECT_EQ(backend->Name(), "winmm");
    EXPECT_TRUE(backend->Available());
    EXPECT_EQ(backend->OutputNames(), (std::vector<std::string>{"USB MIDI Out", "Ünïcode Ωut"}));
    EXPECT_EQ(backend->InputNames(), std::vector<std::string>{"USB MIDI In"});

    // A device that cannot say its name is still listed, by its number.
    fake.FailNext("midiOutGetDevCapsW", MMSYSERR_NODRIVER);
    EXPECT_EQ(backend->OutputNames(), (std::vector<std::string>{"MIDI device 1", "Ünïcode Ωut"}));
}

TEST_F(WinmmBackendTest, BlocksAndShortMessagesGoOutExactlyAndEachBlockIsDoneOnce) {
    MMRESULT result = 1;
    auto out = backend->OpenOutput(1, result);
    ASSERT_TRUE(out);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    const Bytes first = SysEx(2055), second = SysEx(7);
    DoneLog done;

    ASSERT_EQ(out->SendLong(first, done.Callback()), MMSYSERR_NOERROR);
    ASSERT_EQ(out->SendShort(Bytes{0x90, 0x40, 0x7F}), MMSYSERR_NOERROR);
    ASSERT_EQ(out->SendLong(second, done.Callback()), MMSYSERR_NOERROR);

    ASSERT_TRUE(WaitFor([&] { return done.Results().size() == 2; }));
    EXPECT_EQ(done.Results(), (std::vector<bool>{true, true}));
    EXPECT_EQ(fake.Sent(1), (std::vector<Bytes>{first, {0x90, 0x40, 0x7F}, second}));
    EXPECT_EQ(fake.PreparedHeaders(), 0u) << "every header unprepared once done";
    EXPECT_FALSE(out->Gone());

    out.reset();
    EXPECT_EQ(fake.OpenDevices(), 0u);
}

TEST_F(WinmmBackendTest, AResetGivesUpTheQueuedBlocksBeforeItReturns) {
    MMRESULT result = 1;
    auto out = backend->OpenOutput(0, result);
    ASSERT_TRUE(out);
    fake.HoldBlocks(true);
    const Bytes block = SysEx(300);
    DoneLog done;
    ASSERT_EQ(out->SendLong(block, done.Callback()), MMSYSERR_NOERROR);
    ASSERT_EQ(out->SendLong(block, done.Callback()), MMSYSERR_NOERROR);

    out->Reset();

    EXPECT_EQ(done.Results(), (std::vector<bool>{false, false}));
    EXPECT_TRUE(fake.Sent(0).empty());
    EXPECT_EQ(fake.PreparedHeaders(), 0u);

    // A block queued when the port closes is given up too, and the device closes.
    ASSERT_EQ(out->SendLong(block, done.Callback()), MMSYSERR_NOERROR);
    out.reset();
    EXPECT_EQ(done.Results(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(fake.OpenDevices(), 0u);
    EXPECT_EQ(fake.PreparedHeaders(), 0u);
}

// Each refusal reaches the caller with winmm's code, calls no `done` and
// leaves no header prepared; a device that is gone says so.
TEST_F(WinmmBackendTest, RefusalsReachTheCallerAndLeaveNothingBehind) {
    struct Case {
        const char* function;
        MMRESULT result;
        bool gone;
    };
    for (const Case& c :
         {Case{"midiOutPrepareHeader", NoMemory, false}, Case{"midiOutLongMsg", NotReady, false},
          Case{"midiOutLongMsg", NoDevice, true}}) {
        SCOPED_TRACE(c.function);
        MMRESULT result = 1;
        auto out = backend->OpenOutput(0, result);
        ASSERT_TRUE(out);
        const Bytes block = SysEx(20);
        DoneLog done;
        fake.FailNext(c.function, c.result);
        EXPECT_EQ(out->SendLong(block, done.Callback()), c.result);
        EXPECT_EQ(out->Gone(), c.gone);
        out.reset();
        EXPECT_TRUE(done.Results().empty());
        EXPECT_EQ(fake.PreparedHeaders(), 0u);
        EXPECT_EQ(fake.OpenDevices(), 0u);
    }

    MMRESULT result = 0;
    fake.FailNext("midiOutShortMsg", MMSYSERR_NODRIVER);
    auto out = backend->OpenOutput(0, result);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->SendShort(Bytes{0xB0, 0x7B, 0x00}), MMSYSERR_NODRIVER);
    EXPECT_TRUE(out->Gone());
    out.reset();

    fake.FailNext("midiOutOpen", MMSYSERR_ALLOCATED);
    EXPECT_FALSE(backend->OpenOutput(0, result));
    EXPECT_EQ(result, MMSYSERR_ALLOCATED);
    EXPECT_FALSE(backend->OpenOutput(2, result));
    EXPECT_EQ(result, MMSYSERR_BADDEVICEID);
}

// A dump larger than one input buffer comes in pieces; the sink gets its
// bytes whole and in order, with the short messages where they came, and
// every buffer is queued again.
TEST_F(WinmmBackendTest, InputArrivesWholeAndInOrderAcrossBuffers) {
    RecordingSink sink;
    MMRESULT result = 1;
    auto in = backend->OpenInput(0, sink, result);
    ASSERT_TRUE(in);
    ASSERT_EQ(result, MMSYSERR_NOERROR);
    const std::size_t queued = fake.QueuedBuffers(0);
    ASSERT_GT(queued, 2u);

    const Bytes dump = SysEx(2055);
    ASSERT_TRUE(fake.Receive(0, dump));
    fake.ReceiveShort(0, 0x007F4090); // note on: 3 bytes
    fake.ReceiveShort(0, 0x000005C0); // program change: 2 bytes
    fake.ReceiveShort(0, 0x000000F8); // clock: 1 byte

    Bytes expected = dump;
    expected.insert(expected.end(), {0x90, 0x40, 0x7F, 0xC0, 0x05, 0xF8});
    ASSERT_TRUE(WaitFor([&] { return sink.Received().size() >= expected.size(); }));
    EXPECT_EQ(sink.Received(), expected);
    EXPECT_TRUE(WaitFor([&] { return fake.QueuedBuffers(0) == queued; }));
    EXPECT_EQ(sink.DamageCount(), 0);

    in.reset();
    EXPECT_EQ(fake.OpenDevices(), 0u);
    EXPECT_EQ(fake.PreparedHeaders(), 0u);
    EXPECT_EQ(fake.QueuedBuffers(0), 0u);
}

// A bad SysEx and a buffer that cannot be queued again both reach the sink as damage.
TEST_F(WinmmBackendTest, InputErrorsAreToldAsDamage) {
    RecordingSink sink;
    MMRESULT result = 1;
    auto in = backend->OpenInput(0, sink, result);
    ASSERT_TRUE(in);
    const std::size_t queued = fake.QueuedBuffers(0);

    fake.ReceiveError(0);
    ASSERT_TRUE(WaitFor([&] { return sink.DamageCount() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return fake.QueuedBuffers(0) == queued; }));

    fake.FailNext("midiInAddBuffer", NoDevice);
    ASSERT_TRUE(fake.Receive(0, SysEx(10)));
    ASSERT_TRUE(WaitFor([&] { return sink.DamageCount() == 2; }));
    EXPECT_EQ(sink.Received(), SysEx(10));
    EXPECT_EQ(fake.QueuedBuffers(0), queued - 1);
    EXPECT_TRUE(in->Gone());
}

// An input that cannot be started is closed again, with nothing left prepared.
TEST_F(WinmmBackendTest, AnInputThatFailsToOpenLeavesTheDeviceClosed) {
    RecordingSink sink;
    MMRESULT result = 0;
    for (const char* function :
         {"midiInOpen", "midiInPrepareHeader", "midiInAddBuffer", "midiInStart"}) {
        SCOPED_TRACE(function);
        fake.FailNext(function, NoMemory);
        EXPECT_FALSE(backend->OpenInput(0, sink, result));
        EXPECT_EQ(result, NoMemory);
        EXPECT_EQ(fake.OpenDevices(), 0u);
        EXPECT_EQ(fake.PreparedHeaders(), 0u);
    }
}

TEST(WinmmRegistryTest, WinmmComesFirstAndTheEmulatedDeviceLast) {
    FakeWinmm fake{{}, {}};
    const auto backends = velcadi::midi::CreateBackends();
    ASSERT_EQ(backends.size(), 2u);
    EXPECT_EQ(backends.front()->Name(), "winmm");
    EXPECT_EQ(backends.back()->Name(), "emulated");
}

} // namespace
