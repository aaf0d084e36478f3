/*
 * Joins the blocks that arrive on the input thread into messages and hands them to the waiting
 * main thread. Receive builds open_ and moves it to done_ at its end byte; Next takes from the
 * front of done_, oldest first. lock_ guards done_, open_ and inMessage_, which both threads
 * touch.
 */
#include "tools/velcadi-cli/SysExCollector.h"

#include "midi/KorbaneMessages.h"
#include "midi/components/MidiIn.h"

#include <algorithm>
#include <utility>

namespace k = velcadi::korbane;

TSysExCollector::TSysExCollector(TMidiIn& in) : in_(in) {
    in_.OnSysEx = [this](TObject*, char* data, int size) { Receive(data, size); };
}

TSysExCollector::~TSysExCollector() {
    in_.SetUsing(false); // waits for a block being handled
    in_.OnSysEx = nullptr;
}

void TSysExCollector::Receive(const char* data, int size) {
    if (data == nullptr || size <= 0)
        return;
    std::lock_guard lock(lock_);
    if (static_cast<unsigned char>(data[0]) == k::SysExStart) {
        if (inMessage_)
            done_.push_back(std::move(open_)); // cut off by this one
        open_.clear();
        inMessage_ = true;
    } else if (!inMessage_) {
        return; // the rest of a message whose start came before
    }
    const char* end = data + size;
    const char* f7 = std::find(data, end, static_cast<char>(k::SysExEnd));
    // Takes the end byte along and drops what follows it: F0 01 F7 05 adds three bytes. Without an
    // end byte the whole block is added and the message stays open.
    open_.insert(open_.end(), data, f7 == end ? end : f7 + 1);
    if (f7 != end) {
        done_.push_back(std::move(open_));
        open_.clear();
        inMessage_ = false;
    }
    changed_.notify_all();
}

void TSysExCollector::Clear() {
    std::lock_guard lock(lock_);
    done_.clear();
    open_.clear();
    inMessage_ = false;
}

std::optional<std::vector<char>> TSysExCollector::Next(TClock::time_point deadline) {
    std::unique_lock lock(lock_);
    changed_.wait_until(lock, deadline, [this] { return !done_.empty(); });
    if (!done_.empty()) {
        std::vector<char> message = std::move(done_.front());
        done_.pop_front();
        return message;
    }
    if (!inMessage_)
        return std::nullopt;
    // Later blocks of this message are now ignored until a new start byte comes, so its tail is
    // never taken for another message.
    inMessage_ = false;
    return std::exchange(open_, {});
}
