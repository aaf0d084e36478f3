#pragma once

// For tests that need the kernel's ALSA sequencer: where there is none they
// skip and say so, except where VELCADI_REQUIRE_ALSA=1 says that there must be
// one (scripts/in-alsa-vm.sh sets it): there they fail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velcadi::test {

constexpr const char* SequencerDevice = "/dev/snd/seq";
constexpr const char* RequireAlsaVariable = "VELCADI_REQUIRE_ALSA";

inline bool HaveSequencer() {
    return ::access(SequencerDevice, R_OK | W_OK) == 0;
}

inline bool SequencerRequired() {
    const char* value = std::getenv(RequireAlsaVariable);
    return value != nullptr && std::string(value) == "1";
}

} // namespace velcadi::test

// In a test's body or SetUp: skips it (or fails it where a sequencer is
// required) when this machine has no sequencer.
#define VELCADI_NEED_ALSA_SEQUENCER()                                                              \
    do {                                                                                           \
        if (!::velcadi::test::HaveSequencer()) {                                                   \
            if (::velcadi::test::SequencerRequired()) {                                            \
                FAIL() << ::velcadi::test::RequireAlsaVariable << "=1 but there is no "            \
                       << ::velcadi::test::SequencerDevice;                                        \
            }                                                                                      \
            GTEST_SKIP() << "no ALSA sequencer here (" << ::velcadi::test::SequencerDevice         \
                         << "); scripts/in-alsa-vm.sh runs this test on one";                      \
        }                                                                                          \
    } while (false)
