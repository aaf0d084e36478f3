/*
 * Bytes and control tasks go through one mutex-guarded queue and are handled strictly in order by
 * one consumer: Loop on the object's own thread, or Pump on the calling thread. Each addition
 * takes the next number from queued_, and handledSeq_ follows once the work is done. Run and Drain
 * block on their own thread's behalf until handledSeq_ reaches the number they noted. The mutex is
 * released while a handler or queued task runs, so other threads can keep pushing.
 */
#include "midi/detail/InputThread.h"

#include <utility>

namespace velcadi::midi {

namespace {

// The most room kept for the next Push: a burst's larger copy is freed, not
// held for the device's lifetime.
constexpr std::size_t MaxSpareBytes = 4096;

} // namespace

InputThread::InputThread(BytesHandler handler, Pumping pumping)
    : handler_(std::move(handler)), pumping_(pumping) {
    if (pumping_ == Pumping::OwnThread)
        thread_ = std::thread([this] { Loop(); });
}

InputThread::~InputThread() {
    Stop();
}

void InputThread::Push(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    {
        const std::lock_guard lock(mutex_);
        if (!accepting_ || stopping_)
            return;
        // The thread has not taken the last item yet: join it, one wake-up for both.
        if (!queue_.empty() && !queue_.back().task) {
            // A queued task at the back prevents joining, so bytes never move ahead of it. Raising
            // seq from 5 to 6 still frees a waiter for 5, since waiters test with >=.
            queue_.back().bytes.insert(queue_.back().bytes.end(), bytes.begin(), bytes.end());
            queue_.back().seq = ++queued_;
        } else {
            std::vector<std::uint8_t> copy;
            std::swap(copy, spareBytes_); // the room of an item handled before
            copy.assign(bytes.begin(), bytes.end());
            queue_.push_back({std::move(copy), nullptr, ++queued_});
        }
    }
    work_.notify_one();
}

void InputThread::SetAccepting(bool accepting) {
    const std::lock_guard lock(mutex_);
    accepting_ = accepting;
}

void InputThread::Run(const std::function<void()>& task) {
    // Queuing here would deadlock: the thread would wait for an item only it can handle.
    if (OnThisThread()) {
        task();
        return;
    }
    std::unique_lock lock(mutex_);
    if (stopping_)
        return;
    if (pumping_ == Pumping::ByHand) {
        Pump(lock); // what came before the task first
        lock.unlock();
        // Pump cleared pumper_ on its way out; set again, it lets a nested Run or Drain in the
        // task see itself on the input thread.
        pumper_.store(std::this_thread::get_id());
        task();
        pumper_.store({});
        return;
    }
    const std::uint64_t seq = ++queued_;
    // The bare pointer stays valid because the caller blocks below until the task has run or been
    // dropped.
    queue_.push_back({{}, &task, seq});
    work_.notify_one();
    handled_.wait(lock, [&] { return handledSeq_ >= seq; });
}

void InputThread::Drain() {
    if (OnThisThread())
        return;
    std::unique_lock lock(mutex_);
    if (pumping_ == Pumping::ByHand) {
        Pump(lock);
        return;
    }
    const std::uint64_t seq = queued_;
    handled_.wait(lock, [&] { return handledSeq_ >= seq; });
}

void InputThread::Stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        if (pumping_ == Pumping::ByHand) {
            queue_.clear();
            handledSeq_ = queued_;
            return;
        }
    }
    // The mutex is free by now: Loop must retake it to see stopping_ and end, or join would never
    // return.
    work_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void InputThread::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            break;
        HandleNext(lock);
    }
    // Waiters of items that will never run are let go.
    queue_.clear();
    handledSeq_ = queued_;
    handled_.notify_all();
}

void InputThread::Pump(std::unique_lock<std::mutex>& lock) {
    pumper_.store(std::this_thread::get_id());
    while (!stopping_ && !queue_.empty())
        HandleNext(lock);
    pumper_.store({});
}

void InputThread::HandleNext(std::unique_lock<std::mutex>& lock) {
    // Taken off the queue before unlocking, so a concurrent Push cannot append to bytes being
    // handled.
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (item.task)
        (*item.task)();
    else
        handler_(item.bytes);
    lock.lock();
    handledSeq_ = item.seq;
    // Only a larger buffer replaces the spare: with 512 bytes kept, one of 2048 is swapped in, one
    // of 8192 freed.
    if (item.bytes.capacity() <= MaxSpareBytes && item.bytes.capacity() > spareBytes_.capacity())
        std::swap(spareBytes_, item.bytes);
    handled_.notify_all();
}

} // namespace velcadi::midi
