/*
 * Runs TMidiIn against a simulated device table: a test injects bytes at the device, waits until
 * they are delivered, and reads what the component's events left in an EventLog. SysEx travels in
 * a fixed set of buffers that must return to the device after use, so several cases count the
 * queued ones, also across closes. Handlers change only while no input is on its way. The global
 * operator new and delete are replaced here for the whole test program, to make a chosen
 * allocation fail.
 */
#include "MidiTestSupport.h"

#include "midi/components/MidiIn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <new>
#include <thread>

// Lets a test make one allocation of a given size fail, to reach the paths
// that handle a block the component cannot get.
namespace {
// Zero means no failure is wanted. Being per thread, it cannot hit an allocation made on a
// device's delivery thread.
thread_local std::size_t failNextAllocationOfSize = 0;
} // namespace

void* operator new(std::size_t size) {
    if (size != 0 && size == failNextAllocationOfSize) {
        // Cleared before the throw, so exactly one allocation fails and later ones of that size
        // succeed.
        failNextAllocationOfSize = 0;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, while new must return a
    // real pointer even for size 0.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
// The pair above and below is this file's own: new takes from malloc, delete gives back to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using namespace velcadi;
using miditest::Bytes;
using miditest::EventLog;
using miditest::SysExOfLength;

class MidiIn : public testing::Test {
protected:
    // Declared before the component, so the table is there first and still stands when the
    // component's destructor runs. The second port stays closed throughout.
    mmtest::ScopedDeviceTable devices{{.inputs = miditest::Ports(2)}};
    TMidiIn in{nullptr};
    EventLog log;

    // A failed ASSERT in here ends only the helper; the test that called it goes on.
    void Open() {
        log.Bind(in);
        in.SetUsing(true);
        ASSERT_EQ(in.OpenResult(), MMSYSERR_NOERROR);
    }
    void Receive(const Bytes& bytes) {
        ASSERT_TRUE(mmtest::InjectInput(static_cast<UINT>(in.Port()), bytes));
        mmtest::DrainInputs();
    }
};

TEST_F(MidiIn, ReportsAShortMessageByItsThreeBytes) {
    Open();
    Receive({0x90, 0x3C, 0x64});
    EXPECT_EQ(log.Shorts(), (std::vector<EventLog::Short>{{0x90, 0x3C, 0x64}}));
    EXPECT_EQ(log.Senders(), (std::vector<TObject*>{&in}));
}

TEST_F(MidiIn, DropsShortMessagesWithUseShortOffOrNoHandler) {
    Open();
    in.SetUseShort(false);
    Receive({0x90, 0x3C, 0x64});
    in.SetUseShort(true);
    in.OnShort = nullptr; // while open only in a test: no message is on its way
    Receive({0x90, 0x3C, 0x64});
    EXPECT_TRUE(log.Shorts().empty());
}

TEST_F(MidiIn, HandsSysExOverInBuffersOf128Bytes) {
    Open();
    const Bytes longMessage = SysExOfLength(300);
    Receive(longMessage);
    // 300 is 128 + 128 + 44. An exact 128 below gives one block, with no empty one after it.
    EXPECT_EQ(log.BlockSizes(), (std::vector<std::size_t>{128, 128, 44}));
    Bytes joined;
    for (const Bytes& block : log.Blocks())
        joined.insert(joined.end(), block.begin(), block.end());
    EXPECT_EQ(joined, longMessage);

    log.Clear();
    Receive(SysExOfLength(128));
    EXPECT_EQ(log.BlockSizes(), (std::vector<std::size_t>{128}));
    EXPECT_EQ(mmtest::DroppedSysExBytes(), 0u);
}

TEST_F(MidiIn, RealTimeBytesInsideASysExArriveAsShortMessages) {
    Open();
    Receive({0xF0, 0x01, 0xF8, 0x02, 0xF7});
    EXPECT_EQ(log.Shorts(), (std::vector<EventLog::Short>{{0xF8, 0, 0}}));
    EXPECT_EQ(log.Blocks(), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
}

TEST_F(MidiIn, EveryBufferGoesBackToTheDeviceWhetherReportedOrNot) {
    Open();
    in.SetUseSysEx(false);
    for (int i = 0; i < 20; ++i) // more messages than buffers
        Receive({0xF0, 0x01, 0xF7});
    in.SetUseSysEx(true);
    in.OnSysEx = nullptr;
    for (int i = 0; i < 20; ++i)
        Receive({0xF0, 0x02, 0xF7});
    // Forty messages were dropped, twenty for each reason. A buffer not handed back after a drop
    // would be missing from this count.
    EXPECT_EQ(mmtest::QueuedInputBuffers(0), TMidiIn::SysExBufferCount);

    log.Bind(in);
    Receive({0xF0, 0x03, 0xF7});
    EXPECT_EQ(log.Blocks(), (std::vector<Bytes>{{0xF0, 0x03, 0xF7}}));
    EXPECT_EQ(mmtest::DroppedSysExBytes(), 0u);
}

// Damage: what the backend reports, and a SysEx that another message cuts
// off; whole messages, real-time bytes inside them and a stop count nothing.
TEST_F(MidiIn, DamageCountsLostOrCutInputAndStartsAgainAtEachOpen) {
    EXPECT_EQ(in.DamageCount(), 0u) << "nothing open";
    Open();
    struct Row {
        const char* what;
        Bytes before, after; // around a backend's damage report when `reported`
        bool reported;
        DWORD damage;
    };
    const std::vector<Row> rows{
        {"whole messages", {0xF0, 0x01, 0xF8, 0x02, 0xF7, 0x90, 0x3C, 0x64}, {}, false, 0},
        {"a backend's report", {0xF0, 0x01}, {0x02, 0xF7}, true, 1},
        {"a note cuts a SysEx off", {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64}, {}, false, 1},
        {"a new SysEx cuts one off", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {}, false, 1},
    };
    DWORD total = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Receive(row.before);
        if (row.reported) {
            ASSERT_TRUE(mmtest::InjectDamage(0));
        }
        if (!row.after.empty()) {
            Receive(row.after);
        }
        // The port stays open across the rows, so the count runs 0, 1, 2, 3. In the reported row
        // the SysEx's tail adds nothing beyond the report itself.
        total += row.damage;
        EXPECT_EQ(in.DamageCount(), total);
    }
    EXPECT_FALSE(mmtest::InjectDamage(1)) << "a closed device hears of nothing";

    in.SetUsing(false);
    EXPECT_EQ(in.DamageCount(), 0u);
    in.SetUsing(true);
    EXPECT_EQ(in.DamageCount(), 0u);
}

TEST_F(MidiIn, AfterACloseAndAReopenAllBuffersAreQueuedAgain) {
    Open();
    Receive({0xF0, 0x01, 0x02}); // a buffer half full when the port closes
    in.SetUsing(false);
    EXPECT_EQ(in.CloseResult(), MMSYSERR_NOERROR);
    EXPECT_FALSE(mmtest::QueuedInputBuffers(0)); // closed
    EXPECT_TRUE(log.Blocks().empty());           // dropped, not reported

    in.SetUsing(true);
    EXPECT_EQ(mmtest::QueuedInputBuffers(0), TMidiIn::SysExBufferCount);
    in.SetPort(0); // reselecting the open port reopens it
    EXPECT_EQ(mmtest::QueuedInputBuffers(0), TMidiIn::SysExBufferCount);
    Receive({0xF0, 0x03, 0xF7});
    EXPECT_EQ(log.Blocks(), (std::vector<Bytes>{{0xF0, 0x03, 0xF7}}));
}

TEST_F(MidiIn, ACloseWaitsForAnEventInProgressAndTakesItsBufferBack) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    // Holds the device's thread inside the event until released. The predicate also catches a
    // release set before the wait begins.
    in.OnSysEx = [&](TObject*, char*, int) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    in.SetUsing(true);
    // Not through Receive: its DrainInputs would wait for the handler, which this thread has yet
    // to release.
    mmtest::InjectInput(0, {0xF0, 0x01, 0xF7});
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    // A thread of its own, because the close blocks until the handler returns and the release
    // comes from here.
    std::thread window([&] { in.SetUsing(false); });
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    window.join();
    EXPECT_EQ(in.CloseResult(), MMSYSERR_NOERROR); // every buffer came back
    EXPECT_FALSE(mmtest::QueuedInputBuffers(0));
}

TEST_F(MidiIn, NoEventsAfterAClose) {
    Open();
    in.SetUsing(false);
    EXPECT_FALSE(mmtest::InjectInput(0, {0x90, 0x3C, 0x64}));
    mmtest::DrainInputs();
    EXPECT_TRUE(log.Shorts().empty());
}

TEST_F(MidiIn, TheOwnerClosesTheDeviceOfAnOpenPort) {
    {
        TComponent owner(nullptr);
        auto* owned = new TMidiIn(&owner); // deleted by its owner
        owned->SetUsing(true);
        EXPECT_TRUE(mmtest::QueuedInputBuffers(0));
    }
    EXPECT_FALSE(mmtest::QueuedInputBuffers(0));
}

TEST(MidiInBlocks, ABlockThatCannotBeAllocatedMakesTheOpenFail) {
    mmtest::ScopedDeviceTable devices{{.inputs = miditest::Ports(1)}};
    // The two blocks TMidiIn allocates: 8 buffers of 128 bytes and their 8 headers. The sizes must
    // match its own types, or the armed failure never strikes and the open succeeds.
    for (const std::size_t size :
         {sizeof(std::array<std::array<char, 128>, 8>), sizeof(std::array<MIDIHDR, 8>)}) {
        SCOPED_TRACE(size);
        failNextAllocationOfSize = size;
        TMidiIn in(nullptr);
        // Disarmed, so nothing after the constructor can trip over it. The constructor itself does
        // not throw: the failure shows up at the open.
        failNextAllocationOfSize = 0;
        EventLog log;
        log.Bind(in);
        in.SetUsing(true);
        // Using keeps the value written; OpenResult tells of the failure.
        EXPECT_TRUE(in.Using());
        EXPECT_NE(in.OpenResult(), MMSYSERR_NOERROR);
        EXPECT_FALSE(mmtest::InjectInput(0, {0xF0, 0x01, 0xF7})); // nothing was opened
        in.SetUsing(false);
        EXPECT_TRUE(log.Blocks().empty());
    }
}

} // namespace
