#pragma once

// What the tests of Velcadi on a real ALSA sequencer stand on: the kernel's
// sequencer (in the virtual machine of scripts/in-alsa-vm.sh), the
// korbane-emulator program as a sequencer client where a test talks to the
// device, and Velcadi's services listing an ALSA backend under a client name
// of this process's own.

#include "midi/backends/alsa/AlsaBackend.h"
#include "midi/testing/DeviceSeams.h"
#include "tests/support/AlsaSequencer.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/JackServer.h"
#include "tests/support/PortProbes.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace velcadi::test {

class AlsaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { VELCADI_NEED_ALSA_SEQUENCER(); }

    void TearDown() override {
        backends_.reset();
        if (HasFailure() && emulator_) {
            std::cerr << "korbane-emulator said:\n" << emulator_->Output() << '\n';
        }
        emulator_.reset();
    }

    void StartEmulator(std::vector<std::string> options = {}) {
        emulator_ = std::make_unique<EmulatorProcess>(EmulatorProcess::OnAlsa{},
                                                      VELCADI_KORBANE_EMULATOR, std::move(options));
        ASSERT_TRUE(emulator_->Running()) << emulator_->Output();
    }

    // From now on the services list the sequencer's ports only. Components
    // made before this call keep the lists they made.
    void UseAlsaBackend() {
        std::vector<std::unique_ptr<midi::Backend>> backends;
        backends.push_back(midi::MakeAlsaBackend(VelcadiClient()));
        backends_ = std::make_unique<mmtest::ScopedBackends>(std::move(backends));
    }

    static std::string VelcadiClient() { return JackServer::ClientName("Velcadi"); }

    std::unique_ptr<EmulatorProcess> emulator_;
    std::unique_ptr<mmtest::ScopedBackends> backends_;
};

} // namespace velcadi::test
