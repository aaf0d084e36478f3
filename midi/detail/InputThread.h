#pragma once

// The thread of one open input device: it takes the bytes that the backend
// hands over, in order, and works through them away from the backend's own
// thread. Control steps of the device (stop, reset) run on it too, in order
// with the bytes queued before them, so every callback of a device comes from
// this one thread. An ordinary thread, never a real-time one.
//
// Pumped by hand (tests and fuzzers that drive a device from one thread), it
// starts no thread: what is queued runs on the thread that calls Drain or Run,
// which counts as the input thread while it does. One thread pumps at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace velcadi::midi {

class InputThread {
public:
    using BytesHandler = std::function<void(std::span<const std::uint8_t>)>;
    enum class Pumping { OwnThread, ByHand };

    // Starts the thread (none when pumped by hand); it takes no bytes until
    // SetAccepting(true).
    explicit InputThread(BytesHandler handler, Pumping pumping = Pumping::OwnThread);
    ~InputThread(); // Stop()

    InputThread(const InputThread&) = delete;
    InputThread& operator=(const InputThread&) = delete;

    // Any thread (the backend's): queues a copy of the bytes, or drops them
    // while the device is not accepting input.
    void Push(std::span<const std::uint8_t> bytes);

    // Any thread: bytes pushed after this call are taken or dropped.
    void SetAccepting(bool accepting);

    // Runs `task` on this thread after everything queued before it and
    // returns when it has run. Called on this thread, runs it at once.
    void Run(const std::function<void()>& task);

    // Returns once everything queued before the call has been handled (pumped
    // by hand: handles it on the calling thread).
    void Drain();

    // Ends the thread; what is still queued is dropped and every waiter is let go.
    // Not from this thread.
    void Stop();

    bool OnThisThread() const {
        const std::thread::id self = std::this_thread::get_id();
        return self == thread_.get_id() || self == pumper_.load();
    }

private:
    struct Item {
        std::vector<std::uint8_t> bytes;
        const std::function<void()>* task = nullptr; // owned by the waiting caller
        std::uint64_t seq = 0;
    };

    void Loop();
    // Pumped by hand: handles what is queued on the calling thread.
    void Pump(std::unique_lock<std::mutex>& lock);
    // Handles the oldest item, unlocking around its work.
    void HandleNext(std::unique_lock<std::mutex>& lock);

    BytesHandler handler_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable handled_;
    std::deque<Item> queue_;
    // The bytes of the last item handled, emptied, kept for the next Push to
    // copy into: a device fed in many small pieces allocates nothing for most.
    std::vector<std::uint8_t> spareBytes_;
    std::uint64_t queued_ = 0;     // sequence number of the latest item
    std::uint64_t handledSeq_ = 0; // everything up to this one is handled
    bool accepting_ = false;
    bool stopping_ = false;
    const Pumping pumping_;
    std::atomic<std::thread::id> pumper_{}; // the thread pumping by hand, while it does
    std::thread thread_;                    // last: starts once the rest is ready
};

} // namespace velcadi::midi
