#pragma once

// What every end-to-end test stands on: a JACK server of its own (jackd with
// the dummy driver), the korbane-emulator program as a client of it, the
// jack_midi_dump monitor where a test watches the wire, and Velcadi's
// services listing a JACK backend under a client name of this process's own.

#include "midi/DeviceSeams.h"
#include "midi/MidiIn.h"
#include "midi/backends/jack/JackBackend.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/JackMidiMonitor.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>

namespace velcadi::test {

using Bytes = std::vector<std::uint8_t>;

class JackEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!JackServer::Installed()) {
            GTEST_SKIP() << "jackd is not installed: no JACK server to test against";
        }
        server_ = std::make_unique<JackServer>(ServerOptions());
        ASSERT_TRUE(server_->Running()) << server_->Error();
    }

    // How the test's server runs.
    virtual JackServerOptions ServerOptions() const { return {}; }

    void TearDown() override {
        backends_.reset();
        if (HasFailure()) {
            if (emulator_) {
                std::cerr << "korbane-emulator said:\n" << emulator_->Output() << '\n';
            }
            if (server_) {
                std::cerr << "jackd said:\n" << server_->Output() << '\n';
            }
        }
        monitor_.reset();
        emulator_.reset();
        server_.reset();
    }

    void StartEmulator(std::vector<std::string> options = {}) {
        emulator_ = std::make_unique<EmulatorProcess>(*server_, VELCADI_KORBANE_EMULATOR,
                                                      std::move(options));
        ASSERT_TRUE(emulator_->Running()) << emulator_->Output();
    }

    void StartMonitor() {
        monitor_ = std::make_unique<JackMidiMonitor>(*server_);
        ASSERT_TRUE(monitor_->Running()) << monitor_->Output();
    }

    // From now on the services list the ports of this server only. Components
    // made before this call keep the lists they made.
    void UseJackBackend(bool paceEveryPort = false) {
        std::vector<std::unique_ptr<midi::Backend>> backends;
        backends.push_back(
            midi::MakeJackBackend(midi::JackBackendOptions{VelcadiClient(), paceEveryPort}));
        backends_ = std::make_unique<mmtest::ScopedBackends>(std::move(backends));
    }

    // Velcadi's own output port on the server, once one is open.
    std::string VelcadiOutputPort() const {
        const auto ports = server_->Ports(VelcadiClient() + ":out_");
        return ports.empty() ? std::string() : ports.front();
    }

    static std::string VelcadiClient() { return JackServer::ClientName("Velcadi"); }

    std::unique_ptr<JackServer> server_;
    std::unique_ptr<EmulatorProcess> emulator_;
    std::unique_ptr<JackMidiMonitor> monitor_;
    std::unique_ptr<mmtest::ScopedBackends> backends_;
};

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
