/*
 * Starts a PipeWire server for one test and points this process and its children at it through
 * environment variables. SetUp chooses the server and libraries for the test's parameter, writes a
 * configuration into a temporary folder, sets the variables, spawns the server and waits for its
 * socket. The order matters, because the child inherits the environment as it stands when it is
 * spawned. TearDown stops the server first, then puts the variables back, then lets the base
 * fixture finish.
 */
#pragma once

// A private PipeWire server (0.3 as installed, and 1.x where
// VELCADI_PIPEWIRE14_ROOT names an unpacked root) that runs the bridge of the
// kernel's sequencer into its graph alone, with no session manager, for
// velcadi-cli to reach through PipeWire's JACK library.

#include "tests/alsa/AlsaEndToEnd.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velcadi::test::pwbridge {

namespace fs = std::filesystem;

inline constexpr const char* Pipewire14Variable = "VELCADI_PIPEWIRE14_ROOT";
inline constexpr const char* LibDir = "usr/lib/x86_64-linux-gnu";
inline constexpr const char* InstalledJackLibrary = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";
inline constexpr const char* RemoteName = "velcadi-bridge";
// Only keeps a broken server from hanging the test.
inline constexpr auto ServerBound = std::chrono::seconds(20);
inline constexpr auto PollPause = std::chrono::milliseconds(50);
// The exit code the send test expects of velcadi-cli when it refuses a send.
inline constexpr int ExitSendRefused = 12;

// The dummy driver gives the graph its clock, as no audio device is there to drive it. At 48000 Hz
// a quantum of 256 frames makes a cycle of about 5.3 ms.
inline constexpr const char* BridgeConfig = R"(context.properties = {
    core.daemon = true
    default.clock.rate = 48000
    default.clock.quantum = 256
    default.clock.min-quantum = 16
    default.clock.max-quantum = 8192
    support.dbus = false
}
context.spa-libs = {
    support.* = support/libspa-support
    api.alsa.* = alsa/libspa-alsa
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name = api.alsa.seq.bridge
            node.name    = Midi-Bridge
        }
    }
]
)";

enum class Version { Installed, PipeWire14 };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Version.
inline void PrintTo(Version version, std::ostream* out) {
    *out << (version == Version::Installed ? "Installed" : "PipeWire14");
}

// Sets a variable for this process and its children; the old value comes back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // A variable that was unset leaves old_ empty and is unset again at the end, while one set
        // to an empty string gets that back.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals and
    // constants do.
    const char* name_;
    std::optional<std::string> old_;
};

class PipeWireBridge : public AlsaEndToEnd, public ::testing::WithParamInterface<Version> {
protected:
    void SetUp() override {
        AlsaEndToEnd::SetUp();
        // A skip or a fatal assertion in the base SetUp returns from that function only, so it has
        // to be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string server = "/usr/bin/pipewire";
        std::string jackLibrary = InstalledJackLibrary;
        if (GetParam() == Version::PipeWire14) {
            const char* root = std::getenv(Pipewire14Variable);
            if (root == nullptr || *root == '\0') {
                GTEST_SKIP() << Pipewire14Variable << " names no PipeWire 1.4 root";
            }
            const fs::path lib = fs::path(root) / LibDir;
            server = (fs::path(root) / "usr/bin/pipewire").string();
            // With a root of /r this gives
            // /r/usr/lib/x86_64-linux-gnu:/r/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack.
            jackLibrary = lib.string() + ':' + (lib / "pipewire-0.3/jack").string();
            Set("PIPEWIRE_MODULE_DIR", (lib / "pipewire-0.3").string());
            Set("SPA_PLUGIN_DIR", (lib / "spa-0.2").string());
            Set("PIPEWIRE_CONFIG_DIR", (fs::path(root) / "usr/share/pipewire").string());
            Set("SPA_DATA_DIR", (fs::path(root) / "usr/share/spa-0.2").string());
        }
        if (!fs::exists(server)) {
            GTEST_SKIP() << "no PipeWire server at " << server;
        }
        ASSERT_FALSE(dir_.empty());
        const fs::path config = dir_ / "bridge.conf";
        std::ofstream(config) << BridgeConfig;
        Set("PIPEWIRE_RUNTIME_DIR", dir_.string());
        Set("XDG_RUNTIME_DIR", dir_.string());
        Set("PIPEWIRE_CORE", RemoteName);
        Set("PIPEWIRE_REMOTE", RemoteName);
        // The unpacked server needs its own libraries first in the path too.
        Set("LD_LIBRARY_PATH", jackLibrary);
        const std::string configPath = config.string();
        char* argv[] = {server.data(), const_cast<char*>("-c"), const_cast<char*>(configPath.c_str()),
                        nullptr};
        ASSERT_EQ(::posix_spawn(&pid_, server.c_str(), nullptr, nullptr, argv, environ), 0);
        const auto bound = std::chrono::steady_clock::now() + ServerBound;
        // The socket appears in the runtime directory under the name given in PIPEWIRE_CORE, so
        // its presence shows that clients have something to connect to.
        while (!fs::exists(dir_ / RemoteName)) {
            ASSERT_LT(std::chrono::steady_clock::now(), bound) << "PipeWire made no socket";
            std::this_thread::sleep_for(PollPause);
        }
    }

    void TearDown() override {
        // The pid stays -1 when SetUp skipped before spawning; kill with -1 would signal every
        // process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        env_.clear();
        AlsaEndToEnd::TearDown();
    }

    // Use each name once per test: a vector promises no order of destruction, so a second entry
    // for a name could leave the first one's value behind.
    void Set(const char* name, const std::string& value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // The section of `ports` for one direction.
    static std::string Section(const std::string& out, bool outputs) {
        // Without the heading, the whole text counts as outputs and the inputs are empty; passing
        // npos to substr as a start would throw.
        const auto inputs = out.find("Input ports:");
        return outputs ? out.substr(0, inputs) : out.substr(inputs == std::string::npos ? out.size() : inputs);
    }

    // Declared before dir_, which is initialised from it.
    TempFolder folder_{"velcadi-pw-bridge"};
    const fs::path dir_ = folder_.Path();
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    pid_t pid_ = -1;
};

} // namespace velcadi::test::pwbridge
