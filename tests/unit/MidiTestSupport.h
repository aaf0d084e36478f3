/*
 * Builds port tables and SysEx messages for the MIDI tests and collects what a TMidiIn reports.
 * EventLog installs handlers that append under one mutex, and its readers return copies taken
 * under that same mutex, so a test can inspect them while later events still arrive.
 */
#pragma once

// Helpers shared by the MIDI tests: tables of emulated devices and recorders
// of what a TMidiIn reports.

#include "midi/components/MidiIn.h"
#include "midi/testing/DeviceSeams.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velcadi::miditest {

using Bytes = std::vector<std::uint8_t>;

// `count` plain ports named "Port 0", "Port 1", ...
inline std::vector<mmtest::EmulatedPort> Ports(int count) {
    std::vector<mmtest::EmulatedPort> ports;
    for (int i = 0; i < count; ++i)
        ports.push_back({.name = "Port " + std::to_string(i)});
    return ports;
}

// A SysEx message of `length` bytes: F0, data bytes, F7.
inline Bytes SysExOfLength(std::size_t length) {
    // Needs a length of at least 1, since front() and back() are undefined on an empty vector; a
    // true F0 to F7 frame needs 2.
    Bytes message(length);
    // The modulo keeps data bytes below 0x80, so no status byte appears inside the message: index
    // 127 holds 7F and index 128 holds 00 again.
    for (std::size_t i = 0; i < length; ++i)
        message[i] = static_cast<std::uint8_t>(i % 0x80);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

// Records a TMidiIn's events. Read after mmtest::DrainInputs().
class EventLog {
public:
    struct Short {
        unsigned char status, first, second;
        bool operator==(const Short&) const = default;
    };

    // Replaces both handlers of the input. They capture this log by address, so it must stay alive
    // and in place while they can still be called. Short messages and blocks share senders_, which
    // therefore holds one entry per event in order of arrival across both kinds.
    void Bind(TMidiIn& in) {
        in.OnShort = [this](TObject* sender, unsigned char s, unsigned char f, unsigned char t) {
            const std::lock_guard lock(mutex_);
            senders_.push_back(sender);
            shorts_.push_back({s, f, t});
        };
        in.OnSysEx = [this](TObject* sender, char* data, int size) {
            const std::lock_guard lock(mutex_);
            senders_.push_back(sender);
            // Copies the bytes, so the log does not depend on the buffer once the handler has
            // returned.
            blocks_.emplace_back(reinterpret_cast<std::uint8_t*>(data),
                                 reinterpret_cast<std::uint8_t*>(data) + size);
        };
    }

    std::vector<Short> Shorts() const {
        const std::lock_guard lock(mutex_);
        return shorts_;
    }
    std::vector<Bytes> Blocks() const {
        const std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::vector<TObject*> Senders() const {
        const std::lock_guard lock(mutex_);
        return senders_;
    }
    std::vector<std::size_t> BlockSizes() const {
        std::vector<std::size_t> sizes;
        for (const Bytes& block : Blocks())
            sizes.push_back(block.size());
        return sizes;
    }
    void Clear() {
        const std::lock_guard lock(mutex_);
        shorts_.clear();
        blocks_.clear();
        senders_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Short> shorts_;
    std::vector<Bytes> blocks_;
    std::vector<TObject*> senders_;
};

} // namespace velcadi::miditest
