#pragma once

// Helpers for tests that reach a device through the port components on a real
// MIDI system: finding a port by the name a user picks, the blocks a TMidiIn
// hands over, and dumps that show a lost, doubled or reordered byte.

#include "midi/components/MidiIn.h"
#include "tests/support/MidiProbes.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velcadi::test {

using Bytes = std::vector<std::uint8_t>;

// The device number under which a port component lists `name`; -1 when it does not.
template <typename Port> int DeviceNumber(const Port& port, const std::string& name) {
    for (int i = 0; i < port.NumDevs(); ++i) {
        if (name == port.DeviceCaps()[static_cast<std::size_t>(i)].szPname) {
            return i;
        }
    }
    return -1;
}

template <typename Port> std::vector<std::string> DeviceNames(const Port& port) {
    std::vector<std::string> names;
    for (int i = 0; i < port.NumDevs(); ++i) {
        names.emplace_back(port.DeviceCaps()[static_cast<std::size_t>(i)].szPname);
    }
    return names;
}

// A Korbane dump of `length` bytes: F0 00 00 7E model 02, data bytes below 0x80
// that show a lost, doubled or reordered byte, F7.
inline Bytes KorbaneDump(std::uint8_t model, std::size_t length) {
    Bytes dump = SysexOf(length);
    const Bytes head = {0xF0, 0x00, 0x00, 0x7E, model, 0x02};
    std::copy(head.begin(), head.end(), dump.begin());
    return dump;
}

// The SysEx blocks a TMidiIn hands over, in order, collected on its input thread.
class SysExBlocks {
public:
    void Bind(TMidiIn& in) {
        in.OnSysEx = [this](TObject*, char* data, int size) {
            std::lock_guard lock(mutex_);
            blocks_.emplace_back(data, data + size);
            changed_.notify_all();
        };
    }

    // Waits (bounded by HangGuard) until the blocks satisfy `ready`; returns them.
    template <typename Ready> std::vector<Bytes> WaitUntil(Ready ready) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, HangGuard, [&] { return ready(blocks_); });
        return blocks_;
    }

    // Waits until `count` whole messages have come; returns the blocks.
    std::vector<Bytes> WaitForMessages(std::size_t count) {
        return WaitUntil([count](const std::vector<Bytes>& blocks) {
            return std::count_if(blocks.begin(), blocks.end(), [](const Bytes& block) {
                       return !block.empty() && block.back() == 0xF7;
                   }) >= static_cast<std::ptrdiff_t>(count);
        });
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        blocks_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> blocks_;
};

// Blocks joined into messages, each ending at its F7.
inline std::vector<Bytes> Messages(const std::vector<Bytes>& blocks) {
    std::vector<Bytes> messages(1);
    for (const Bytes& block : blocks) {
        for (const std::uint8_t byte : block) {
            messages.back().push_back(byte);
            if (byte == 0xF7) {
                messages.emplace_back();
            }
        }
    }
    messages.pop_back(); // the empty one after the last F7, or a message cut short
    return messages;
}

} // namespace velcadi::test
