#pragma once

// What every end-to-end test stands on: a JACK server of its own (jackd with
// the dummy driver, or a private PipeWire: tests/support/JackServer.h), the
// korbane-emulator program as a client of it, the jack_midi_dump monitor
// where a test watches the wire, and Velcadi's services listing a JACK
// backend under a client name of this process's own.

#include "midi/backends/jack/JackBackend.h"
#include "midi/components/MidiIn.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/JackMidiMonitor.h"
#include "tests/support/JackServer.h"
#include "tests/support/MidiProbes.h"
#include "tests/support/PortProbes.h"

#include <gtest/gtest.h>

#include <iostream>

namespace velcadi::test {

class JackEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        VELCADI_NEED_JACK_SERVER("no JACK server to test against");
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
                std::cerr << server_->FailureReport();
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

} // namespace velcadi::test
