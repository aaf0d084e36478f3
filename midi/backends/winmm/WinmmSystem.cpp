#include "midi/backends/winmm/WinmmSystem.h"

#include "midi/backends/winmm/WinmmCalls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace velcadi::midi::winmm {

const WinmmCalls SystemWinmmCalls{
    ::midiOutGetNumDevs,
    ::midiOutGetDevCapsW,
    ::midiOutOpen,
    ::midiOutClose,
    ::midiOutShortMsg,
    ::midiOutPrepareHeader,
    ::midiOutUnprepareHeader,
    ::midiOutLongMsg,
    ::midiOutReset,
    ::midiInGetNumDevs,
    ::midiInGetDevCapsW,
    ::midiInOpen,
    ::midiInClose,
    ::midiInStart,
    ::midiInStop,
    ::midiInReset,
    ::midiInPrepareHeader,
    ::midiInUnprepareHeader,
    ::midiInAddBuffer,
};

namespace {

std::atomic<const WinmmCalls*> current{&SystemWinmmCalls};

const WinmmCalls& Calls() {
    return *current.load();
}

// Input buffers queued to each open input device, and the bytes of each: a
// dump of a few kilobytes fills several, and the port's thread queues each
// again as soon as it has handed its bytes on.
constexpr std::size_t InputBufferCount = 8;
constexpr std::size_t InputBufferSize = 1024;

// winmm's answers for a device that is no longer there.
bool MeansGone(MMRESULT result) {
    return result == MMSYSERR_NODRIVER || result == MIDIERR_NODEVICE;
}

std::string ToUtf8(const WCHAR* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr) != length)
        return {};
    utf8.resize(static_cast<std::size_t>(length) - 1); // the terminating NUL
    return utf8;
}

template <class Caps, class GetCaps> std::vector<std::string> Names(UINT count, GetCaps getCaps) {
    std::vector<std::string> names;
    for (UINT index = 0; index < count; ++index) {
        Caps caps{};
        // A device that cannot say its name is still a device: its number stands in.
        if (getCaps(index, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.szPname[0] != L'\0')
            names.push_back(ToUtf8(caps.szPname));
        else
            names.push_back("MIDI device " + std::to_string(index + 1));
    }
    return names;
}

// A port's own thread: winmm's callbacks may call almost nothing, so each
// hands its work to this thread, which runs it in order.
class PortThread {
public:
    PortThread() : thread_([this] { Run(); }) {}
    ~PortThread() {
        {
            const std::lock_guard lock(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    PortThread(const PortThread&) = delete;
    PortThread& operator=(const PortThread&) = delete;

    // Any thread, winmm's callbacks included.
    void Post(std::function<void()> task) {
        {
            const std::lock_guard lock(lock_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }

    // Not on this thread: returns once every task posted before has run.
    void Drain() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return tasks_.empty() && !running_; });
    }

    bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Run() {
        std::unique_lock lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return; // stopping, with nothing left
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            running_ = true;
            lock.unlock();
            task();
            lock.lock();
            running_ = false;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is ready
};

class OutputPort final : public Output {
public:
    explicit OutputPort(const WinmmCalls& calls) : calls_(calls) {}

    ~OutputPort() override {
        if (handle_ == nullptr)
            return;
        Reset();
        (void)calls_.midiOutClose(handle_);
        thread_.Drain();
    }

    Result Open(unsigned index) {
        const MMRESULT result =
            calls_.midiOutOpen(&handle_, index, reinterpret_cast<DWORD_PTR>(&OnMessage),
                               reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (result != MMSYSERR_NOERROR)
            handle_ = nullptr;
        return result;
    }

    Result SendShort(std::span<const std::uint8_t> message) override {
        DWORD packed = 0; // status in bits 0-7, data in 8-15 and 16-23
        for (std::size_t i = 0; i < message.size() && i < 3; ++i)
            packed |= static_cast<DWORD>(message[i]) << (8 * i);
        return Noted(calls_.midiOutShortMsg(handle_, packed));
    }

    Result SendLong(std::span<const std::uint8_t> bytes, std::function<void(bool)> done) override {
        const std::lock_guard lock(lock_);
        Block& block = blocks_.emplace_back();
        block.done = std::move(done);
        // winmm reads the bytes and never writes them.
        block.header.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t*>(bytes.data()));
        block.header.dwBufferLength = static_cast<DWORD>(bytes.size());
        block.header.dwBytesRecorded = static_cast<DWORD>(bytes.size());
        if (const MMRESULT result =
                calls_.midiOutPrepareHeader(handle_, &block.header, sizeof(MIDIHDR));
            result != MMSYSERR_NOERROR) {
            blocks_.pop_back();
            return Noted(result);
        }
        if (const MMRESULT result = calls_.midiOutLongMsg(handle_, &block.header, sizeof(MIDIHDR));
            result != MMSYSERR_NOERROR) {
            (void)calls_.midiOutUnprepareHeader(handle_, &block.header, sizeof(MIDIHDR));
            blocks_.pop_back();
            return Noted(result);
        }
        return MMSYSERR_NOERROR;
    }

    void Reset() override {
        resetting_ = true;
        (void)Noted(calls_.midiOutReset(handle_));
        // Every block comes back from a reset; a reset from inside a `done`
        // cannot wait for the thread it runs on.
        if (!thread_.IsCurrent()) {
            std::unique_lock lock(lock_);
            finished_.wait(lock, [this] { return blocks_.empty(); });
        }
        resetting_ = false;
    }

    bool Gone() const override { return gone_; }

private:
    struct Block {
        MIDIHDR header{};
        std::function<void(bool)> done;
    };

    Result Noted(MMRESULT result) {
        if (MeansGone(result))
            gone_ = true;
        return result;
    }

    // winmm's thread, or the caller's inside midiOutLongMsg or midiOutReset.
    static void CALLBACK OnMessage(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                   DWORD_PTR) {
        if (message != MOM_DONE)
            return;
        auto* self = reinterpret_cast<OutputPort*>(instance);
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        const bool sent = !self->resetting_;
        self->thread_.Post([self, header, sent] { self->Finish(header, sent); });
    }

    // The port's thread.
    void Finish(MIDIHDR* header, bool sent) {
        std::function<void(bool)> done;
        {
            const std::lock_guard lock(lock_);
            const auto block =
                std::find_if(blocks_.begin(), blocks_.end(),
                             [header](const Block& b) { return &b.header == header; });
            if (block == blocks_.end())
                return; // not one of ours
            (void)calls_.midiOutUnprepareHeader(handle_, header, sizeof(MIDIHDR));
            done = std::move(block->done);
            blocks_.erase(block);
        }
        done(sent);
        {
            const std::lock_guard lock(lock_);
            if (blocks_.empty())
                finished_.notify_all();
        }
    }

    const WinmmCalls& calls_;
    HMIDIOUT handle_ = nullptr;
    std::mutex lock_; // blocks_
    std::condition_variable finished_;
    std::list<Block> blocks_; // queued to winmm; a list, as winmm holds their headers' addresses
    std::atomic<bool> resetting_{false};
    std::atomic<bool> gone_{false};
    PortThread thread_; // last: its tasks use the rest
};

class InputPort final : public Input {
public:
    InputPort(const WinmmCalls& calls, InputEvents events)
        : calls_(calls), events_(std::move(events)) {}

    ~InputPort() override {
        if (handle_ == nullptr)
            return;
        stopping_ = true;
        // Every queued buffer comes back, each as MIM_LONGDATA, and is not queued again.
        (void)calls_.midiInReset(handle_);
        thread_.Drain();
        for (Buffer& buffer : buffers_)
            if (buffer.prepared)
                (void)calls_.midiInUnprepareHeader(handle_, &buffer.header, sizeof(MIDIHDR));
        (void)calls_.midiInClose(handle_);
        thread_.Drain();
    }

    // Opens, queues the buffers and starts the device. On failure the device
    // is closed again by the destructor.
    Result Open(unsigned index) {
        if (const MMRESULT result =
                calls_.midiInOpen(&handle_, index, reinterpret_cast<DWORD_PTR>(&OnMessage),
                                  reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
            result != MMSYSERR_NOERROR) {
            handle_ = nullptr;
            return result;
        }
        for (Buffer& buffer : buffers_) {
            buffer.header.lpData = buffer.bytes.data();
            buffer.header.dwBufferLength = static_cast<DWORD>(buffer.bytes.size());
            if (const MMRESULT result =
                    calls_.midiInPrepareHeader(handle_, &buffer.header, sizeof(MIDIHDR));
                result != MMSYSERR_NOERROR)
                return result;
            buffer.prepared = true;
            if (const MMRESULT result =
                    calls_.midiInAddBuffer(handle_, &buffer.header, sizeof(MIDIHDR));
                result != MMSYSERR_NOERROR)
                return result;
        }
        return calls_.midiInStart(handle_);
    }

    bool Gone() const override { return gone_; }

private:
    struct Buffer {
        MIDIHDR header{};
        std::array<char, InputBufferSize> bytes{};
        bool prepared = false;
    };

    // The bytes of a short message that starts with `status`.
    static std::size_t ShortLength(std::uint8_t status) {
        if (status >= 0xF8 || status == 0xF6)
            return 1; // real-time, tune request
        if ((status & 0xE0) == 0xC0 || status == 0xF1 || status == 0xF3)
            return 2; // program change, channel pressure, time code, song select
        return 3;
    }

    // winmm's thread.
    static void CALLBACK OnMessage(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                   DWORD_PTR) {
        auto* self = reinterpret_cast<InputPort*>(instance);
        switch (message) {
        case MIM_DATA: {
            std::array<std::uint8_t, 3> bytes{};
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(param1 >> (8 * i));
            const std::size_t length = ShortLength(bytes[0]);
            self->thread_.Post([self, bytes, length] {
                self->events_.bytes(std::span<const std::uint8_t>(bytes.data(), length));
            });
            break;
        }
        case MIM_LONGDATA:
        case MIM_LONGERROR: {
            auto* header = reinterpret_cast<MIDIHDR*>(param1);
            const bool damaged = message == MIM_LONGERROR;
            self->thread_.Post([self, header, damaged] { self->Returned(*header, damaged); });
            break;
        }
        case MIM_ERROR:
            self->thread_.Post([self] { self->events_.damaged(); });
            break;
        default:
            break;
        }
    }

    // The port's thread: a buffer winmm has filled or given back.
    void Returned(MIDIHDR& header, bool damaged) {
        if (damaged)
            events_.damaged();
        else if (header.dwBytesRecorded > 0)
            events_.bytes(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(header.lpData), header.dwBytesRecorded));
        if (stopping_)
            return;
        if (const MMRESULT result = calls_.midiInAddBuffer(handle_, &header, sizeof(MIDIHDR));
            result != MMSYSERR_NOERROR) {
            // One buffer fewer: SysEx may now be lost, and the services hear so.
            events_.damaged();
            if (MeansGone(result))
                gone_ = true;
        }
    }

    const WinmmCalls& calls_;
    const InputEvents events_;
    HMIDIIN handle_ = nullptr;
    std::array<Buffer, InputBufferCount> buffers_{}; // winmm holds their addresses
    std::atomic<bool> stopping_{false};
    std::atomic<bool> gone_{false};
    PortThread thread_; // last: its tasks use the rest
};

} // namespace

ReplacedWinmmCalls::ReplacedWinmmCalls(const WinmmCalls& calls) : previous_(current.load()) {
    current = &calls;
}

ReplacedWinmmCalls::~ReplacedWinmmCalls() {
    current = previous_;
}

std::vector<std::string> OutputNames() {
    const WinmmCalls& calls = Calls();
    return Names<MIDIOUTCAPSW>(calls.midiOutGetNumDevs(), calls.midiOutGetDevCapsW);
}

std::vector<std::string> InputNames() {
    const WinmmCalls& calls = Calls();
    return Names<MIDIINCAPSW>(calls.midiInGetNumDevs(), calls.midiInGetDevCapsW);
}

std::unique_ptr<Output> OpenOutput(unsigned index, Result& result) {
    auto port = std::make_unique<OutputPort>(Calls());
    result = port->Open(index);
    if (result != MMSYSERR_NOERROR)
        return nullptr;
    return port;
}

std::unique_ptr<Input> OpenInput(unsigned index, InputEvents events, Result& result) {
    auto port = std::make_unique<InputPort>(Calls(), std::move(events));
    result = port->Open(index);
    if (result != MMSYSERR_NOERROR)
        return nullptr;
    return port;
}

} // namespace velcadi::midi::winmm
