// Feeds the input side of the MIDI services any bytes off the wire, cut into
// any pieces, with any number and length of buffers queued, stops and resets
// between them (the input's form is in MidiInputScript.h). A model that
// applies the input rules one byte at a time, written here, says which buffer
// every SysEx byte belongs in; the services must agree exactly:
//   - every SysEx byte reaches exactly one buffer, once and in order, or is
//     dropped and counted: bytes in = delivered + dropped + not SysEx;
//   - the device counts damage exactly when bytes were dropped or a SysEx was
//     cut off by another message's status byte;
//   - buffers come back in the model's order, each with the model's bytes,
//     none written past its length (each buffer is its own allocation, so
//     AddressSanitizer sees a byte beyond it);
//   - real-time bytes arrive as short messages wherever they fall;
//   - after the last reset every buffer is back and the device closes.

#include "MidiInputScript.h"

#include "midi/mmsystem.h"
#include "midi/testing/DeviceSeams.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace {

using velcadi::fuzz::MaxBufferLength;
using velcadi::fuzz::MaxBuffers;
using velcadi::fuzz::ScriptReader;
using velcadi::fuzz::Setup;
using velcadi::fuzz::StepKind;
using Bytes = std::vector<std::uint8_t>;

constexpr UINT Device = 0;
constexpr std::uint8_t FirstStatus = 0x80;
constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::uint8_t FirstRealTime = 0xF8;
constexpr DWORD StatusMask = 0xFF;

void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "MIDI input fuzzer: %s\n", what);
    std::abort();
}

// The buffers that came back, oldest first: which buffer and how many bytes,
// and their bytes one after the other. Two of them are equal exactly when
// every buffer came back in the same order with the same bytes. Kept from one
// input to the next and only cleared: an allocation for every buffer that
// comes back cost more than the rest of an input.
class Deliveries {
public:
    void Clear() {
        returns_.clear();
        bytes_.clear();
    }
    void Add(std::size_t buffer, std::span<const std::uint8_t> bytes) {
        returns_.push_back({buffer, bytes.size()});
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::size_t ByteCount() const { return bytes_.size(); }
    bool operator==(const Deliveries&) const = default;

private:
    struct Return {
        std::size_t buffer; // its index among the run's buffers
        std::size_t length;
        bool operator==(const Return&) const = default;
    };
    std::vector<Return> returns_;
    Bytes bytes_;
};

// Buffer indices in order: each of a run's buffers is in at most one such
// list at a time, so MaxBuffers always fit.
class IndexQueue {
public:
    bool Empty() const { return size_ == 0; }
    std::size_t Front() const { return items_[head_]; }
    void PushBack(std::size_t index) {
        Require(size_ < MaxBuffers, "a buffer is listed twice");
        items_[(head_ + size_) % MaxBuffers] = index;
        ++size_;
    }
    std::size_t PopFront() {
        const std::size_t index = items_[head_];
        head_ = (head_ + 1) % MaxBuffers;
        --size_;
        return index;
    }

private:
    std::array<std::size_t, MaxBuffers> items_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// The input rules, one byte at a time: a SysEx runs from F0 to its F7 or to
// the next status byte that is not real-time; real-time bytes are short
// messages anywhere. SysEx bytes fill the oldest queued buffer, which comes
// back when full or when its SysEx has ended; with no buffer queued they are
// dropped.
class Model {
public:
    Model(const Setup& setup, Deliveries& deliveries)
        : deliveries(deliveries), requeueAtOnce_(setup.requeueAtOnce), length_(setup.length) {
        for (std::size_t i = 0; i < setup.buffers; ++i)
            queue_.PushBack(i);
    }

    void Feed(std::uint8_t byte) {
        if (byte >= FirstRealTime) {
            ++realTime;
            ++notSysEx;
            return;
        }
        if (inSysEx_) {
            if (byte < FirstStatus || byte == SysExEnd) {
                SysExByte(byte);
                if (byte == SysExEnd)
                    EndSysEx();
                return;
            }
            EndSysEx(); // cut off by the next message
            ++cuts;
        }
        if (byte == SysExStart) {
            inSysEx_ = true;
            SysExByte(byte);
            return;
        }
        ++notSysEx;
    }

    void Requeue() {
        while (!held_.Empty())
            queue_.PushBack(held_.PopFront());
    }

    void Stop() { EndSysEx(); }

    void Reset() {
        inSysEx_ = false;
        IndexQueue all;
        std::swap(all, queue_);
        while (!all.Empty())
            Return(all.PopFront());
    }

    void StopRequeuing() { requeueAtOnce_ = false; }

    Deliveries& deliveries;
    std::uint64_t dropped = 0;
    std::uint64_t cuts = 0;
    std::uint64_t realTime = 0;
    std::uint64_t notSysEx = 0;

private:
    void SysExByte(std::uint8_t byte) {
        if (queue_.Empty()) {
            ++dropped;
            return;
        }
        const std::size_t buffer = queue_.Front();
        filling_[buffer][filled_[buffer]++] = byte;
        if (filled_[buffer] == length_)
            Return(queue_.PopFront());
    }

    void EndSysEx() {
        inSysEx_ = false;
        if (!queue_.Empty() && filled_[queue_.Front()] > 0)
            Return(queue_.PopFront());
    }

    void Return(std::size_t buffer) {
        deliveries.Add(buffer, std::span(filling_[buffer]).first(filled_[buffer]));
        filled_[buffer] = 0;
        (requeueAtOnce_ ? queue_ : held_).PushBack(buffer);
    }

    IndexQueue queue_;
    IndexQueue held_;
    std::array<std::array<std::uint8_t, MaxBufferLength>, MaxBuffers> filling_;
    std::array<std::size_t, MaxBuffers> filled_{};
    bool inSysEx_ = false;
    bool requeueAtOnce_;
    std::size_t length_;
};

// The application's side of one run: its buffers and what comes back to it.
class Application {
public:
    Application(const Setup& setup, Deliveries& deliveries)
        : deliveries(deliveries), count_(setup.buffers), requeueAtOnce_(setup.requeueAtOnce) {
        for (std::size_t i = 0; i < count_; ++i) {
            buffers_[i] = std::make_unique<char[]>(setup.length);
            headers_[i].lpData = buffers_[i].get();
            headers_[i].dwBufferLength = static_cast<DWORD>(setup.length);
        }
    }

    void Open() {
        Require(midiInOpen(&handle_, Device, reinterpret_cast<DWORD_PTR>(&Callback),
                           reinterpret_cast<DWORD_PTR>(this),
                           CALLBACK_FUNCTION) == MMSYSERR_NOERROR,
                "the device does not open");
        Require(midiInStart(handle_) == MMSYSERR_NOERROR, "input does not start");
        for (std::size_t i = 0; i < count_; ++i) {
            Require(midiInPrepareHeader(handle_, &headers_[i], sizeof(MIDIHDR)) == MMSYSERR_NOERROR,
                    "a header is not prepared");
            Queue(headers_[i]);
        }
    }

    // Called on the fuzzer's thread once the input thread has caught up.
    void Requeue() {
        IndexQueue held;
        std::swap(held, held_);
        while (!held.Empty())
            Queue(headers_[held.PopFront()]);
    }

    void Stop() {
        Require(midiInStop(handle_) == MMSYSERR_NOERROR, "input does not stop");
        Require(midiInStart(handle_) == MMSYSERR_NOERROR, "input does not start again");
    }

    void Reset() {
        Require(midiInReset(handle_) == MMSYSERR_NOERROR, "input does not reset");
        Require(midiInStart(handle_) == MMSYSERR_NOERROR, "input does not start again");
    }

    // Every buffer back, none queued again: the device must close.
    void Close() {
        velcadi::mmtest::DrainInputs(); // the input thread is done with the bytes before
        Require(midiInGetDamageCount(handle_, &damage) == MMSYSERR_NOERROR,
                "the damage count cannot be read");
        requeueAtOnce_ = false;
        Require(midiInReset(handle_) == MMSYSERR_NOERROR, "input does not reset");
        Require(midiInClose(handle_) == MMSYSERR_NOERROR,
                "a buffer was kept: the device does not close");
    }

    Deliveries& deliveries;
    std::uint64_t realTime = 0;
    DWORD damage = 0; // the device's damage count when it closed

private:
    static void Callback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param, DWORD_PTR) {
        auto& self = *reinterpret_cast<Application*>(instance);
        if (message == MIM_DATA) {
            if ((param & StatusMask) >= FirstRealTime)
                ++self.realTime;
        } else if (message == MIM_LONGDATA) {
            self.Returned(*reinterpret_cast<MIDIHDR*>(param));
        }
    }

    // Called on the input thread.
    void Returned(MIDIHDR& header) {
        const std::ptrdiff_t index = &header - headers_.data();
        Require(index >= 0 && static_cast<std::size_t>(index) < count_,
                "a header that is not ours");
        const DWORD flags = header.dwFlags.load();
        Require((flags & MHDR_DONE) && !(flags & MHDR_INQUEUE),
                "a returned header is not marked done");
        Require(header.dwBytesRecorded <= header.dwBufferLength,
                "more recorded than the buffer holds");
        const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
        deliveries.Add(static_cast<std::size_t>(index), {data, header.dwBytesRecorded});
        if (requeueAtOnce_)
            Queue(header);
        else
            held_.PushBack(static_cast<std::size_t>(index));
    }

    void Queue(MIDIHDR& header) {
        Require(midiInAddBuffer(handle_, &header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR,
                "a buffer is not queued");
    }

    // Each buffer its own allocation of its exact length.
    std::array<std::unique_ptr<char[]>, MaxBuffers> buffers_;
    std::array<MIDIHDR, MaxBuffers> headers_{};
    std::size_t count_;
    bool requeueAtOnce_;
    IndexQueue held_;
    HMIDIIN handle_ = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No thread per input: each step is handled on this thread when drained.
    velcadi::mmtest::InstallDeviceTable(
        {.inputs = {{.name = "Fuzzed"}}, .inputPumpedByHand = true});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptReader script({data, size});
    const auto setup = script.ReadSetup();
    if (!setup)
        return -1; // not an input of this form: keep it out of the corpus

    // Kept from one input to the next, only cleared.
    static Deliveries expected;
    static Deliveries delivered;
    expected.Clear();
    delivered.Clear();
    Model model(*setup, expected);
    Application application(*setup, delivered);
    application.Open();
    const std::uint64_t droppedBefore = velcadi::mmtest::DroppedSysExBytes();
    std::uint64_t bytesIn = 0;

    while (const auto step = script.Next()) {
        switch (step->kind) {
        case StepKind::Bytes:
            if (!step->bytes.empty())
                Require(velcadi::mmtest::InjectInput(Device, step->bytes), "input not taken");
            for (const std::uint8_t byte : step->bytes)
                model.Feed(byte);
            bytesIn += step->bytes.size();
            break;
        case StepKind::Requeue:
            velcadi::mmtest::DrainInputs(); // what came before the step is handled first
            application.Requeue();
            model.Requeue();
            break;
        case StepKind::Stop:
            application.Stop();
            model.Stop();
            break;
        case StepKind::Reset:
            application.Reset();
            model.Reset();
            break;
        }
    }
    model.StopRequeuing();
    model.Reset();
    application.Close();

    const std::uint64_t dropped = velcadi::mmtest::DroppedSysExBytes() - droppedBefore;
    Require(delivered.ByteCount() + dropped + model.notSysEx == bytesIn,
            "bytes in differ from delivered + dropped + not SysEx");
    Require(dropped == model.dropped, "dropped bytes differ from the model");
    Require(delivered == expected, "buffers differ from the model");
    Require(application.realTime == model.realTime, "real-time bytes differ from the model");
    Require((application.damage > 0) == (model.dropped > 0 || model.cuts > 0),
            "damage is counted without a drop or a cut, or a drop or a cut goes uncounted");
    return 0;
}
