/*
 * Stands in for the Windows multimedia MIDI calls, so that code using the WinmmCalls table runs
 * without a device. A FakeWinmm owns a State; its constructor points Fake at that state and hands
 * FakeCalls over as the replacement table. Blocks sent out are recorded for each device, and
 * incoming bytes are poured into the buffers the code under test has queued. One mutex guards the
 * devices and settings. Device callbacks are collected under it and run after it is released, so
 * they may call the table again.
 */
#include "tests/unit/FakeWinmm.h"

#include "midi/backends/winmm/WinmmCalls.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace velcadi::winmmtest {

using midi::winmm::WinmmCalls;

namespace {

// Serves both directions; an input leaves sent empty. The queued headers belong to the caller, who
// must keep them and their data alive until they are handed back.
struct Device {
    std::wstring name;
    bool open = false;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    std::deque<MIDIHDR*> queue; // held output blocks, or queued input buffers
    // One entry for each message, added when it counts as sent: a held block appears only once it
    // is released.
    std::vector<std::vector<std::uint8_t>> sent;
};

// The length -1 makes the conversion count the terminating null too: "ab" gives 3, and the last
// resize cuts the string back to 2 characters.
std::wstring Widen(const std::string& utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length) - 1);
    return wide;
}

// Output handles are 1 + index, input handles 0x1000 + index.
constexpr std::uintptr_t InputHandleBase = 0x1000;

} // namespace

// The device vectors do not grow after the constructor, so pointers into them stay valid. Output
// and Input read the open flag and therefore need the lock held.
struct FakeWinmm::State {
    mutable std::mutex lock;
    std::vector<Device> outputs, inputs;
    // While true, midiOutLongMsg queues blocks instead of finishing them at once.
    bool hold = false;
    // Keyed by the function's name, so at most one failure waits for each function.
    std::map<std::string, MMRESULT> failures;
    // Header addresses, kept apart from the MHDR_PREPARED flag. Sending a block or adding a buffer
    // consults this set and not the flag.
    std::set<const MIDIHDR*> prepared;
    std::vector<std::string> calls;
    std::unique_ptr<midi::winmm::ReplacedWinmmCalls> replaced;

    // With the lock held: records the call, and answers a failure set for it.
    bool Failing(const char* function, MMRESULT& result) {
        // Recorded before the lookup, so a call that is made to fail is in the log as well.
        calls.emplace_back(function);
        const auto failure = failures.find(function);
        if (failure == failures.end())
            return false;
        result = failure->second;
        // A failure is used up by one call; the next call of that function goes through the normal
        // checks.
        failures.erase(failure);
        return true;
    }

    // A null handle gives 0 - 1, which wraps to the largest value and fails the bounds check. A
    // closed device also gives null, so its old handle is refused.
    Device* Output(HMIDIOUT handle) {
        const auto index = reinterpret_cast<std::uintptr_t>(handle) - 1;
        return index < outputs.size() && outputs[index].open ? &outputs[index] : nullptr;
    }
    // Handle 0x1001 is input 1. A handle below the base, such as an output's, wraps to a huge
    // index and is refused.
    Device* Input(HMIDIIN handle) {
        const auto index = reinterpret_cast<std::uintptr_t>(handle) - InputHandleBase;
        return index < inputs.size() && inputs[index].open ? &inputs[index] : nullptr;
    }
};

namespace {

// The lambdas in FakeCalls capture nothing, so they find the state through this pointer. It does
// not own the state, and the table may be called only while a fake exists.
FakeWinmm::State* Fake = nullptr;

// A device callback to make once the lock is let go.
using Callbacks = std::vector<std::function<void()>>;

// Copies the callback address and instance while the caller holds the lock. The returned function
// no longer touches the Device, which another thread may close or reopen before it runs.
std::function<void()> OutCallback(const Device& device, HMIDIOUT handle, UINT message,
                                  MIDIHDR* header) {
    const auto proc =
        reinterpret_cast<void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            device.callback);
    const DWORD_PTR instance = device.instance;
    return [=] { proc(handle, message, instance, reinterpret_cast<DWORD_PTR>(header), 0); };
}

// Takes param1 as a raw value because MIM_DATA carries the packed message there, while the long
// messages carry a header pointer.
std::function<void()> InCallback(const Device& device, HMIDIIN handle, UINT message,
                                 DWORD_PTR param1) {
    const auto proc =
        reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            device.callback);
    const DWORD_PTR instance = device.instance;
    return [=] { proc(handle, message, instance, param1, 0); };
}

// Call it with the lock released: a callback that enters the table again, for example to queue its
// buffer once more, would otherwise wait on a mutex its own thread holds.
void Run(const Callbacks& callbacks) {
    for (const auto& callback : callbacks)
        callback();
}

// Marks a header done and its callback due.
void Done(MIDIHDR* header) {
    // Without MHDR_INQUEUE the header can be unprepared. MHDR_PREPARED stays set, so it can also
    // be used again without a new prepare call.
    header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(MHDR_INQUEUE)) | MHDR_DONE;
}

// Works for both the output and the input structure, since each has an szPname of the same length.
template <class DeviceCaps>
MMRESULT Caps(const std::vector<Device>& devices, UINT_PTR index, DeviceCaps* caps) {
    if (index >= devices.size())
        return MMSYSERR_BADDEVICEID;
    *caps = {};
    // Copies at most MAXPNAMELEN - 1 characters; the structure was cleared just before, so even a
    // name that is cut short ends in a null.
    wcsncpy(caps->szPname, devices[index].name.c_str(), MAXPNAMELEN - 1);
    return MMSYSERR_NOERROR;
}

// Apart from the two device counts, the entries take the lock, record the call, answer a failure
// set for it, and only then check their arguments and act. A failure set by a test therefore wins
// over a bad handle and leaves the devices and headers unchanged.
const WinmmCalls FakeCalls{
    .midiOutGetNumDevs = []() -> UINT {
        const std::lock_guard lock(Fake->lock);
        return static_cast<UINT>(Fake->outputs.size());
    },
    .midiOutGetDevCapsW = [](UINT_PTR index, LPMIDIOUTCAPSW caps, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiOutGetDevCapsW", result))
            return result;
        return Caps(Fake->outputs, index, caps);
    },
    .midiOutOpen = [](LPHMIDIOUT handle, UINT index, DWORD_PTR callback, DWORD_PTR instance,
                      DWORD) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiOutOpen", result))
            return result;
        if (index >= Fake->outputs.size())
            return MMSYSERR_BADDEVICEID;
        Device& device = Fake->outputs[index];
        // A device has one user at a time: a second open is refused until the first is closed.
        if (device.open)
            return MMSYSERR_ALLOCATED;
        device.open = true;
        device.callback = callback;
        device.instance = instance;
        *handle = reinterpret_cast<HMIDIOUT>(std::uintptr_t{index} + 1);
        return MMSYSERR_NOERROR;
    },
    .midiOutClose = [](HMIDIOUT handle) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiOutClose", result))
            return result;
        Device* device = Fake->Output(handle);
        if (device == nullptr)
            return MMSYSERR_INVALHANDLE;
        // Held blocks keep the device busy, so a close succeeds only after a release or a reset
        // has emptied the queue.
        if (!device->queue.empty())
            return MIDIERR_STILLPLAYING;
        device->open = false;
        return MMSYSERR_NOERROR;
    },
    .midiOutShortMsg = [](HMIDIOUT handle, DWORD packed) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiOutShortMsg", result))
            return result;
        Device* device = Fake->Output(handle);
        if (device == nullptr)
            return MMSYSERR_INVALHANDLE;
        // The lowest byte comes first: 0x403C90 is recorded as 90 3C 40. Three bytes are stored
        // even for a message that needs fewer.
        device->sent.push_back({static_cast<std::uint8_t>(packed),
                                static_cast<std::uint8_t>(packed >> 8),
                                static_cast<std::uint8_t>(packed >> 16)});
        return MMSYSERR_NOERROR;
    },
    .midiOutPrepareHeader = [](HMIDIOUT handle, LPMIDIHDR header, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiOutPrepareHeader", result))
            return result;
        if (Fake->Output(handle) == nullptr)
            return MMSYSERR_INVALHANDLE;
        header->dwFlags |= MHDR_PREPARED;
        Fake->prepared.insert(header);
        return MMSYSERR_NOERROR;
    },
    .midiOutUnprepareHeader = [](HMIDIOUT handle, LPMIDIHDR header, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiOutUnprepareHeader", result))
            return result;
        if (Fake->Output(handle) == nullptr)
            return MMSYSERR_INVALHANDLE;
        // A refused header stays in the prepared set, so PreparedHeaders still counts it.
        if ((header->dwFlags & MHDR_INQUEUE) != 0)
            return MIDIERR_STILLPLAYING;
        header->dwFlags &= ~static_cast<DWORD>(MHDR_PREPARED);
        Fake->prepared.erase(header);
        return MMSYSERR_NOERROR;
    },
    .midiOutLongMsg = [](HMIDIOUT handle, LPMIDIHDR header, UINT) -> MMRESULT {
        // Declared outside the locked block so that the callbacks outlive the lock and can run
        // after it.
        Callbacks callbacks;
        {
            const std::lock_guard lock(Fake->lock);
            MMRESULT result = 0;
            if (Fake->Failing("midiOutLongMsg", result))
                return result;
            Device* device = Fake->Output(handle);
            if (device == nullptr)
                return MMSYSERR_INVALHANDLE;
            if (!Fake->prepared.contains(header))
                return MIDIERR_UNPREPARED;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
            // A held block is only queued, not copied: its data is read when it is released, so
            // the caller's buffer must stay unchanged until MOM_DONE.
            if (Fake->hold) {
                header->dwFlags |= MHDR_INQUEUE;
                device->queue.push_back(header);
                return MMSYSERR_NOERROR;
            }
            // Copied here because the caller may reuse or free its buffer as soon as MOM_DONE
            // arrives.
            device->sent.emplace_back(bytes, bytes + header->dwBufferLength);
            Done(header);
            callbacks.push_back(OutCallback(*device, handle, MOM_DONE, header));
        }
        // When blocks are not held, MOM_DONE comes on the calling thread, before midiOutLongMsg
        // returns.
        Run(callbacks);
        return MMSYSERR_NOERROR;
    },
    .midiOutReset = [](HMIDIOUT handle) -> MMRESULT {
        Callbacks callbacks;
        {
            const std::lock_guard lock(Fake->lock);
            MMRESULT result = 0;
            if (Fake->Failing("midiOutReset", result))
                return result;
            Device* device = Fake->Output(handle);
            if (device == nullptr)
                return MMSYSERR_INVALHANDLE;
            // Held blocks are handed back as done but not added to sent, so a test can tell a
            // block dropped by a reset from one that was released.
            for (MIDIHDR* header : device->queue) {
                Done(header);
                callbacks.push_back(OutCallback(*device, handle, MOM_DONE, header));
            }
            // Emptied before the callbacks run, so a callback that queues a block again adds to a
            // fresh queue and that block is not lost here.
            device->queue.clear();
        }
        Run(callbacks);
        return MMSYSERR_NOERROR;
    },
    .midiInGetNumDevs = []() -> UINT {
        const std::lock_guard lock(Fake->lock);
        return static_cast<UINT>(Fake->inputs.size());
    },
    .midiInGetDevCapsW = [](UINT_PTR index, LPMIDIINCAPSW caps, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInGetDevCapsW", result))
            return result;
        return Caps(Fake->inputs, index, caps);
    },
    .midiInOpen = [](LPHMIDIIN handle, UINT index, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInOpen", result))
            return result;
        if (index >= Fake->inputs.size())
            return MMSYSERR_BADDEVICEID;
        Device& device = Fake->inputs[index];
        if (device.open)
            return MMSYSERR_ALLOCATED;
        device.open = true;
        device.callback = callback;
        device.instance = instance;
        *handle = reinterpret_cast<HMIDIIN>(InputHandleBase + index);
        return MMSYSERR_NOERROR;
    },
    .midiInClose = [](HMIDIIN handle) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInClose", result))
            return result;
        Device* device = Fake->Input(handle);
        if (device == nullptr)
            return MMSYSERR_INVALHANDLE;
        if (!device->queue.empty())
            return MIDIERR_STILLPLAYING;
        device->open = false;
        return MMSYSERR_NOERROR;
    },
    .midiInStart = [](HMIDIIN handle) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInStart", result))
            return result;
        // Checks only the handle and keeps no started state; a test sees from Calls() whether the
        // input was started or stopped.
        return Fake->Input(handle) == nullptr ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
    },
    .midiInStop = [](HMIDIIN handle) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInStop", result))
            return result;
        return Fake->Input(handle) == nullptr ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
    },
    .midiInReset = [](HMIDIIN handle) -> MMRESULT {
        Callbacks callbacks;
        {
            const std::lock_guard lock(Fake->lock);
            MMRESULT result = 0;
            if (Fake->Failing("midiInReset", result))
                return result;
            Device* device = Fake->Input(handle);
            if (device == nullptr)
                return MMSYSERR_INVALHANDLE;
            // Each waiting buffer comes back through MIM_LONGDATA with zero bytes recorded, which
            // lets the receiver tell a returned buffer from data.
            for (MIDIHDR* header : device->queue) {
                header->dwBytesRecorded = 0;
                Done(header);
                callbacks.push_back(
                    InCallback(*device, handle, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header)));
            }
            device->queue.clear();
        }
        Run(callbacks);
        return MMSYSERR_NOERROR;
    },
    .midiInPrepareHeader = [](HMIDIIN handle, LPMIDIHDR header, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInPrepareHeader", result))
            return result;
        if (Fake->Input(handle) == nullptr)
            return MMSYSERR_INVALHANDLE;
        header->dwFlags |= MHDR_PREPARED;
        Fake->prepared.insert(header);
        return MMSYSERR_NOERROR;
    },
    .midiInUnprepareHeader = [](HMIDIIN handle, LPMIDIHDR header, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInUnprepareHeader", result))
            return result;
        if (Fake->Input(handle) == nullptr)
            return MMSYSERR_INVALHANDLE;
        // A buffer still waiting for input must first come back, filled or by a reset.
        if ((header->dwFlags & MHDR_INQUEUE) != 0)
            return MIDIERR_STILLPLAYING;
        header->dwFlags &= ~static_cast<DWORD>(MHDR_PREPARED);
        Fake->prepared.erase(header);
        return MMSYSERR_NOERROR;
    },
    .midiInAddBuffer = [](HMIDIIN handle, LPMIDIHDR header, UINT) -> MMRESULT {
        const std::lock_guard lock(Fake->lock);
        MMRESULT result = 0;
        if (Fake->Failing("midiInAddBuffer", result))
            return result;
        Device* device = Fake->Input(handle);
        if (device == nullptr)
            return MMSYSERR_INVALHANDLE;
        if (!Fake->prepared.contains(header))
            return MIDIERR_UNPREPARED;
        // A reused buffer still carries MHDR_DONE and its old count from the last round; both are
        // cleared so that it does not look finished while it waits.
        header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(MHDR_DONE)) | MHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        // Buffers are filled in the order they were added.
        device->queue.push_back(header);
        return MMSYSERR_NOERROR;
    },
};

} // namespace

// A device's index is the position of its name in the list. The devices are built and Fake is set
// before the table is handed over, so the first call through it finds a complete state.
FakeWinmm::FakeWinmm(std::vector<std::string> outputs, std::vector<std::string> inputs)
    : state_(std::make_unique<State>()) {
    for (const auto& name : outputs)
        state_->outputs.emplace_back().name = Widen(name);
    for (const auto& name : inputs)
        state_->inputs.emplace_back().name = Widen(name);
    Fake = state_.get();
    state_->replaced = std::make_unique<midi::winmm::ReplacedWinmmCalls>(FakeCalls);
}

FakeWinmm::~FakeWinmm() {
    // The replacement goes first, while Fake still points at the state; in the other order a call
    // through the table could meet a null pointer.
    state_->replaced.reset();
    Fake = nullptr;
}

// Returns a copy, which the test can examine while other threads go on sending. An index beyond
// the outputs throws std::out_of_range.
std::vector<std::vector<std::uint8_t>> FakeWinmm::Sent(std::size_t index) const {
    const std::lock_guard lock(state_->lock);
    return state_->outputs.at(index).sent;
}

// Affects only blocks sent from now on. Turning it off does not release those already held; that
// takes ReleaseBlocks or a reset.
void FakeWinmm::HoldBlocks(bool hold) {
    const std::lock_guard lock(state_->lock);
    state_->hold = hold;
}

// Finishes the held blocks of the outputs in index order and in the order they were sent. The hold
// setting is unchanged, so later blocks are held again if it is on.
void FakeWinmm::ReleaseBlocks() {
    Callbacks callbacks;
    {
        const std::lock_guard lock(state_->lock);
        for (std::size_t index = 0; index < state_->outputs.size(); ++index) {
            Device& device = state_->outputs[index];
            for (MIDIHDR* header : device.queue) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
                device.sent.emplace_back(bytes, bytes + header->dwBufferLength);
                Done(header);
                // The device does not store its handle, so it is rebuilt here by the same rule as
                // in midiOutOpen.
                callbacks.push_back(
                    OutCallback(device, reinterpret_cast<HMIDIOUT>(index + 1), MOM_DONE, header));
            }
            device.queue.clear();
        }
    }
    Run(callbacks);
}

// The name must match the table entry's exactly, or the failure is never used. Setting it again
// before the call replaces the earlier result.
void FakeWinmm::FailNext(const std::string& function, std::uint32_t result) {
    const std::lock_guard lock(state_->lock);
    state_->failures[function] = result;
}

// Spreads the bytes over the queued buffers: 300 bytes into buffers of 128 make pieces of 128, 128
// and 44, with one callback each. If the buffers run out, the filled ones are still delivered, the
// rest of the bytes is dropped and the result is false. Empty input gives true and no callback.
bool FakeWinmm::Receive(std::size_t index, std::span<const std::uint8_t> bytes) {
    Callbacks callbacks;
    bool fitted = true;
    {
        const std::lock_guard lock(state_->lock);
        Device& device = state_->inputs.at(index);
        const auto handle = reinterpret_cast<HMIDIIN>(InputHandleBase + index);
        while (!bytes.empty()) {
            // The callbacks run only after this loop, so a buffer that one of them queues again
            // cannot take bytes from the same call.
            if (device.queue.empty()) {
                fitted = false;
                break;
            }
            MIDIHDR* header = device.queue.front();
            device.queue.pop_front();
            const std::size_t piece = std::min<std::size_t>(bytes.size(), header->dwBufferLength);
            std::copy_n(bytes.begin(), piece, reinterpret_cast<std::uint8_t*>(header->lpData));
            header->dwBytesRecorded = static_cast<DWORD>(piece);
            bytes = bytes.subspan(piece);
            Done(header);
            callbacks.push_back(
                InCallback(device, handle, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header)));
        }
    }
    Run(callbacks);
    return fitted;
}

// Needs no queued buffer, as the message travels in the callback's parameter. The input must have
// been opened, since that is where its callback comes from.
void FakeWinmm::ReceiveShort(std::size_t index, std::uint32_t packed) {
    Callbacks callbacks;
    {
        const std::lock_guard lock(state_->lock);
        const auto handle = reinterpret_cast<HMIDIIN>(InputHandleBase + index);
        callbacks.push_back(InCallback(state_->inputs.at(index), handle, MIM_DATA, packed));
    }
    Run(callbacks);
}

// Hands the oldest waiting buffer back through MIM_LONGERROR with no bytes recorded. If none is
// queued, nothing is reported.
void FakeWinmm::ReceiveError(std::size_t index) {
    Callbacks callbacks;
    {
        const std::lock_guard lock(state_->lock);
        Device& device = state_->inputs.at(index);
        if (device.queue.empty())
            return;
        MIDIHDR* header = device.queue.front();
        device.queue.pop_front();
        header->dwBytesRecorded = 0;
        Done(header);
        const auto handle = reinterpret_cast<HMIDIIN>(InputHandleBase + index);
        callbacks.push_back(
            InCallback(device, handle, MIM_LONGERROR, reinterpret_cast<DWORD_PTR>(header)));
    }
    Run(callbacks);
}

// Counts buffers waiting to be filled; one that was handed back counts again only after it is
// added anew.
std::size_t FakeWinmm::QueuedBuffers(std::size_t index) const {
    const std::lock_guard lock(state_->lock);
    return state_->inputs.at(index).queue.size();
}

// Covers both directions. It returns to zero once every prepared header has been unprepared with
// success, so it shows headers left behind.
std::size_t FakeWinmm::PreparedHeaders() const {
    const std::lock_guard lock(state_->lock);
    return state_->prepared.size();
}

std::size_t FakeWinmm::OpenDevices() const {
    const std::lock_guard lock(state_->lock);
    std::size_t open = 0;
    for (const auto* devices : {&state_->outputs, &state_->inputs})
        for (const Device& device : *devices)
            open += device.open ? 1 : 0;
    return open;
}

// A copy of the log in call order, failed calls included. The two device counts do not appear in
// it.
std::vector<std::string> FakeWinmm::Calls() const {
    const std::lock_guard lock(state_->lock);
    return state_->calls;
}

} // namespace velcadi::winmmtest
