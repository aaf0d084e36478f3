// The MIDI services by themselves, against a table of emulated devices.

#include "MidiTestSupport.h"

#include "midi/mmsystem.h"
#include "midi/testing/DeviceSeams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace velcadi;
using miditest::Bytes;

// What an input callback was given.
struct InputLog {
    // Guards the lists in the callback, which may run on a delivery thread.
    std::mutex mutex;
    std::vector<DWORD> shorts;
    std::vector<Bytes> blocks; // recorded bytes of each returned header
    std::vector<MIDIHDR*> headers;

    // The API passes the callback and its context as plain integers, so this is a static function
    // and the log's address travels in the instance value.
    static void Callback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
        auto* log = reinterpret_cast<InputLog*>(instance);
        const std::lock_guard lock(log->mutex);
        if (message == MIM_DATA)
            log->shorts.push_back(static_cast<DWORD>(param1));
        if (message == MIM_LONGDATA) {
            auto* header = reinterpret_cast<MIDIHDR*>(param1);
            log->headers.push_back(header);
            // dwBytesRecorded is how much was filled in, not the buffer's size, so a buffer
            // returned unused is logged as an empty block.
            log->blocks.emplace_back(header->lpData, header->lpData + header->dwBytesRecorded);
        }
    }
};

// One input buffer of 16 bytes.
struct Buffer {
    // The header points into this array, so a Buffer must not be copied or moved, nor go out of
    // scope while it is queued.
    std::array<char, 16> data{};
    MIDIHDR header;
    Buffer() {
        header.lpData = data.data();
        header.dwBufferLength = data.size();
    }
};

// Tests open devices by their place in this table: output 1 stalls, 2 refuses, 3 is busy, 4 and 5
// have names to cut, 6 gives no caps. A new entry belongs at the end, and the count of 7 outputs
// changes with it.
class MmSystem : public testing::Test {
protected:
    mmtest::ScopedDeviceTable devices{{
        .outputs = {{.name = "Out"},
                    {.name = "Stalls", .send = mmtest::SendMode::Stall},
                    {.name = "Refuses", .send = mmtest::SendMode::Refuse},
                    {.name = "Busy", .openResult = MMSYSERR_ALLOCATED},
                    {.name = "A name far longer than thirty-one characters"},
                    {.name = "Name cut in a wide character: \xC3\xA9"},
                    {.name = "No caps", .capsResult = MMSYSERR_NODRIVER}},
        .inputs = {{.name = "In"}},
    }};
    InputLog log;
    Bytes block{0xF0, 0x01, 0x02, 0x03, 0xF7};

    // The input comes back open but not started. EXPECT is used because a failing ASSERT returns
    // without a value, which a function that returns a handle cannot do.
    HMIDIIN OpenInput() {
        HMIDIIN in = nullptr;
        EXPECT_EQ(midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&InputLog::Callback),
                             reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return in;
    }
    // Preparing has to come first, since an unprepared header is refused. The buffer then belongs
    // to the device until the callback hands it back.
    void Queue(HMIDIIN in, Buffer& buffer) {
        ASSERT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    // A header of `block`, as a sender fills it.
    struct BlockHeader : MIDIHDR {
        // Points at the caller's bytes without copying them, so they have to outlive the send. No
        // fields are added, so the size of this type is the MIDIHDR size that the calls expect.
        explicit BlockHeader(Bytes& bytes) {
            lpData = reinterpret_cast<char*>(bytes.data());
            dwBufferLength = static_cast<DWORD>(bytes.size());
        }
    };
};

TEST_F(MmSystem, ListsTheTablesDevicesWithNamesCutToFit) {
    ASSERT_EQ(midiOutGetNumDevs(), 7u);
    EXPECT_EQ(midiInGetNumDevs(), 1u);
    MIDIOUTCAPSA caps;
    ASSERT_EQ(midiOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Out");
    ASSERT_EQ(midiOutGetDevCapsA(4, &caps, sizeof caps), MMSYSERR_NOERROR);
    // szPname has 32 places including the closing zero, which leaves 31 characters; the 31st is
    // the "o" of "one".
    EXPECT_STREQ(caps.szPname, "A name far longer than thirty-o");
    ASSERT_EQ(midiOutGetDevCapsA(5, &caps, sizeof caps), MMSYSERR_NOERROR);
    // The text before the é is 30 bytes long, so a plain cut at 31 would keep the first of its two
    // bytes. The character goes as a whole, and the space before it goes too.
    EXPECT_STREQ(caps.szPname, "Name cut in a wide character:"); // never half an é
    // The device still counts as one of the 7 although its caps cannot be read.
    EXPECT_EQ(midiOutGetDevCapsA(6, &caps, sizeof caps), MMSYSERR_NODRIVER);
    // Ids run from 0 to 6, so 7 is the first one outside the table.
    EXPECT_EQ(midiOutGetDevCapsA(7, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
    MIDIINCAPSA inCaps;
    ASSERT_EQ(midiInGetDevCapsA(0, &inCaps, sizeof inCaps), MMSYSERR_NOERROR);
    EXPECT_STREQ(inCaps.szPname, "In");
}

TEST(MmSystemDefault, WithNoHardwareListsTheEmulatedDevice) {
    // No table is installed here, so the list comes from the system itself.
    mmtest::Reenumerate();
    MIDIOUTCAPSA outCaps;
    MIDIINCAPSA inCaps;
    const UINT outputs = midiOutGetNumDevs();
    const UINT inputs = midiInGetNumDevs();
    // A lower bound, because the machine may have MIDI hardware of its own. It also keeps outputs
    // - 1 from wrapping round to the largest UINT.
    ASSERT_GE(outputs, 1u);
    ASSERT_GE(inputs, 1u);
    // Real devices come first: the emulated one is last.
    ASSERT_EQ(midiOutGetDevCapsA(outputs - 1, &outCaps, sizeof outCaps), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInGetDevCapsA(inputs - 1, &inCaps, sizeof inCaps), MMSYSERR_NOERROR);
    EXPECT_STREQ(outCaps.szPname, "Velcadi Built-in Device");
    EXPECT_STREQ(inCaps.szPname, "Velcadi Built-in Device");
}

TEST_F(MmSystem, AFailedOpenLeavesANullHandleAndItsCode) {
    // A made-up value, so that null afterwards proves the failed open wrote to the handle.
    HMIDIOUT out = reinterpret_cast<HMIDIOUT>(0x1234);
    EXPECT_EQ(midiOutOpen(&out, 3, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(midiOutOpen(&out, 99, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(out, nullptr);
    HMIDIIN in = reinterpret_cast<HMIDIIN>(0x1234);
    // As a UINT, -1 is the largest value there is, far outside a table with one input.
    EXPECT_EQ(midiInOpen(&in, static_cast<UINT>(-1), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in, nullptr);
}

TEST_F(MmSystem, NullAndStaleHandlesAreRefusedWithoutHarm) {
    HMIDIOUT staleOut = nullptr;
    ASSERT_EQ(midiOutOpen(&staleOut, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(staleOut), MMSYSERR_NOERROR);
    // An input is opened and closed as well, so that both kinds of stale handle can be tried
    // below.
    HMIDIIN staleIn = OpenInput();
    ASSERT_EQ(midiInClose(staleIn), MMSYSERR_NOERROR);
    // A device opened since must not answer for the stale handle.
    HMIDIOUT liveOut = nullptr;
    // The same device is opened again, so a handle that were looked up by device number or reused
    // too soon would reach it.
    ASSERT_EQ(midiOutOpen(&liveOut, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    // Null and stale handles get the same answer from every call, including those that would fail
    // for another reason on a live one, such as sending an unprepared header.
    for (const HMIDIOUT out : {HMIDIOUT{}, staleOut}) {
        BlockHeader header(block);
        EXPECT_EQ(midiOutShortMsg(out, 0x00643C90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(header.dwFlags, 0u); // never prepared
        EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiOutReset(out), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiOutClose(out), MMSYSERR_INVALHANDLE);
    }
    for (const HMIDIIN in : {HMIDIIN{}, staleIn}) {
        Buffer buffer;
        EXPECT_EQ(midiInStart(in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInUnprepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInStop(in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInReset(in), MMSYSERR_INVALHANDLE);
        DWORD damage = 0;
        EXPECT_EQ(midiInGetDamageCount(in, &damage), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInClose(in), MMSYSERR_INVALHANDLE);
    }
    // Device 0 was open all along and received none of the attempts.
    EXPECT_TRUE(mmtest::SentTo(0).empty());
    // Closing the stale handle twice over did not close this one.
    EXPECT_EQ(midiOutClose(liveOut), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, ShortMessagesGoOutWithTheirOwnLength) {
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The status is the lowest byte and the data follows upwards: 0x00643C90 goes out as 90 3C 64.
    EXPECT_EQ(midiOutShortMsg(out, 0x00643C90), MMSYSERR_NOERROR);
    // The status decides the length, so C5 takes 07 with it and the FF above them is left out.
    EXPECT_EQ(midiOutShortMsg(out, 0x00FF07C5), MMSYSERR_NOERROR); // program change: 2 bytes
    EXPECT_EQ(midiOutShortMsg(out, 0x000000F8), MMSYSERR_NOERROR);
    // The lowest byte is 0x3C, below 0x80, so it cannot begin a message.
    EXPECT_EQ(midiOutShortMsg(out, 0x0000643C), MMSYSERR_INVALPARAM); // no status byte
    EXPECT_EQ(midiOutShortMsg(out, 0x000000F0), MMSYSERR_INVALPARAM); // SysEx goes as a block
    const auto sent = mmtest::SentTo(0);
    // Five calls but three records: a refused message leaves no trace at the device.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xC5, 0x07}));
    EXPECT_EQ(sent[2].bytes, (Bytes{0xF8}));
    EXPECT_EQ(sent[0].kind, mmtest::SentRecord::Kind::Short);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, ALongMessageGoesOutUnchangedAndIsMarkedDone) {
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    BlockHeader header(block);
    // A header that has not been prepared is refused before anything is sent, so one record is
    // expected at the end rather than two.
    EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Sending may still be going on after midiOutLongMsg returns, so the flags are read only after
    // this.
    mmtest::DrainInputs(); // every block that can finish has finished
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Unpreparing takes away the prepared flag alone and leaves the done flag readable.
    EXPECT_EQ(header.dwFlags, MHDR_DONE);

    const auto sent = mmtest::SentTo(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, block);
    EXPECT_EQ(sent[0].kind, mmtest::SentRecord::Kind::Long);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, ABlockStillQueuedHoldsItsHeaderAndTheDeviceUntilReset) {
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    BlockHeader header(block);
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Device 1 takes the block but does not finish it, so the header stays in the queue.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
    // While queued, the header can be neither sent again nor unprepared, and the device cannot be
    // closed. All three answer alike, so a caller can try again later.
    EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiOutClose(out), MIDIERR_STILLPLAYING);

    EXPECT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE | MHDR_GIVENUP) << "dropped, not sent";
    // The reset left the header prepared, so it can be queued again as it is. Queueing clears the
    // done and given-up flags of the previous round.
    ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_INQUEUE) << "queued again: no longer given up";
    // Needed a second time, since the block sent again stalls as well and would block the next two
    // calls.
    EXPECT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, ARefusedBlockIsNotQueued) {
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 2, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    BlockHeader header(block);
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Any error will do here: the test fixes that the send fails, not with which code.
    EXPECT_NE(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Without the in-queue flag the header is free at once, so unpreparing and closing work
    // without a reset.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, InputIsDeliveredOnlyBetweenStartAndStop) {
    HMIDIIN in = OpenInput();
    EXPECT_FALSE(mmtest::InjectInput(1, {0x90, 0x3C, 0x64})); // no such device open
    // True means that the device is open, not that the message is delivered: this one is lost
    // because the input has not started.
    EXPECT_TRUE(mmtest::InjectInput(0, {0x90, 0x3C, 0x64}));  // not started yet
    mmtest::DrainInputs();
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    mmtest::InjectInput(0, {0x90, 0x3D, 0x64});
    // Drained before the stop, so the message is delivered while the input is still running.
    mmtest::DrainInputs();
    ASSERT_EQ(midiInStop(in), MMSYSERR_NOERROR);
    mmtest::InjectInput(0, {0x90, 0x3E, 0x64});
    mmtest::DrainInputs();
    // The notes 3C, 3D and 3E tell the three messages apart, and only the middle one got through.
    EXPECT_EQ(log.shorts, (std::vector<DWORD>{0x00643D90}));
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, SysExBytesWithNoBufferAreDroppedAndCounted) {
    HMIDIIN in = OpenInput();
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    mmtest::InjectInput(0, block);
    mmtest::DrainInputs();
    // The input runs but has nowhere to put a SysEx, so all 5 bytes are lost.
    EXPECT_EQ(mmtest::DroppedSysExBytes(), block.size());
    DWORD damage = 0;
    ASSERT_EQ(midiInGetDamageCount(in, &damage), MMSYSERR_NOERROR);
    EXPECT_GT(damage, 0u) << "dropped bytes are damage";

    Buffer buffer; // later messages fill it again
    // Queued while the input is already running, and used for the next message.
    Queue(in, buffer);
    mmtest::InjectInput(0, block);
    mmtest::DrainInputs();
    EXPECT_EQ(log.blocks, (std::vector<Bytes>{block}));
    // Still the 5 bytes from before: the second message lost nothing.
    EXPECT_EQ(mmtest::DroppedSysExBytes(), block.size());
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, ResetReturnsEveryQueuedBufferWithWhatItHolds) {
    HMIDIIN in = OpenInput();
    Buffer first, second;
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    Queue(in, first);
    Queue(in, second);
    // Three of 16 bytes and no F7: the buffer is neither full nor finished, so the device keeps
    // it.
    mmtest::InjectInput(0, {0xF0, 0x01, 0x02}); // a SysEx still going on
    mmtest::DrainInputs();
    EXPECT_TRUE(log.blocks.empty());
    EXPECT_EQ(midiInClose(in), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInUnprepareHeader(in, &first.header, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);

    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    // The reset returns the first buffer with its three bytes and the second one empty. The log is
    // read without draining, so the callbacks have to have run by the time the reset returns.
    EXPECT_EQ(log.blocks, (std::vector<Bytes>{{0xF0, 0x01, 0x02}, {}}));
    // Buffers come back in the order in which they were queued.
    EXPECT_EQ(log.headers, (std::vector<MIDIHDR*>{&first.header, &second.header}));
    EXPECT_EQ(first.header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    EXPECT_EQ(midiInUnprepareHeader(in, &first.header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

// A callback that queues its first buffer again and resets the device from
// inside a reset: the inner reset hands that buffer back before the outer one
// goes on with the rest.
struct ResettingLog {
    std::vector<MIDIHDR*> headers;
    // Limits the nested reset to the first buffer returned.
    bool resetDone = false;

    static void Callback(HMIDIIN in, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                         DWORD_PTR) {
        auto* log = reinterpret_cast<ResettingLog*>(instance);
        if (message != MIM_LONGDATA)
            return;
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        log->headers.push_back(header);
        if (log->resetDone)
            return;
        // Set before the calls below, because the inner reset enters this callback again; set
        // later, the two would call each other without end.
        log->resetDone = true;
        EXPECT_EQ(midiInAddBuffer(in, header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    }
};

TEST_F(MmSystem, AResetFromInsideAResetReturnsEachBufferOnce) {
    ResettingLog resetting;
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&ResettingLog::Callback),
                         reinterpret_cast<DWORD_PTR>(&resetting), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffer first, second, third;
    // The input is never started, so a reset has to return buffers in that state too.
    for (Buffer* buffer : {&first, &second, &third})
        Queue(in, *buffer);
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    // The first header appears twice because the callback queued it again: once from the outer
    // reset, once from the inner one. The second and third follow once each, which makes 4
    // entries.
    EXPECT_EQ(resetting.headers,
              (std::vector<MIDIHDR*>{&first.header, &first.header, &second.header, &third.header}));
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR); // none queued: none handed back again
    EXPECT_EQ(resetting.headers.size(), 4u);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, StopHandsBackTheBufferOfACutOffSysEx) {
    HMIDIIN in = OpenInput();
    Buffer buffer;
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    Queue(in, buffer);
    mmtest::InjectInput(0, {0xF0, 0x01});
    // No drain comes before the stop, so bytes already injected must still reach the buffer before
    // it is handed back.
    ASSERT_EQ(midiInStop(in), MMSYSERR_NOERROR);
    EXPECT_EQ(log.blocks, (std::vector<Bytes>{{0xF0, 0x01}}));
    // The only buffer is back, so the close needs no reset.
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

TEST_F(MmSystem, OnlyPreparedBuffersAreQueued) {
    HMIDIIN in = OpenInput();
    Buffer buffer;
    // Nothing has prepared this header yet, so the device does not take it.
    EXPECT_EQ(midiInAddBuffer(in, &buffer.header, sizeof(MIDIHDR)), MIDIERR_UNPREPARED);
    // A buffer with no room could not hold a single byte, so it is turned away when it is
    // prepared.
    buffer.header.dwBufferLength = 0;
    EXPECT_EQ(midiInPrepareHeader(in, &buffer.header, sizeof(MIDIHDR)), MMSYSERR_INVALPARAM);
    // Neither attempt left anything queued, or this would answer that the device is still playing.
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

} // namespace
