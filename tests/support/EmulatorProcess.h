#pragma once

// The korbane-emulator program beside a test: a client of the test's JACK
// server or of the ALSA sequencer under a name of this process's own, logging
// what it receives to a file of its own that the test reads.

#include "tests/support/ChildProcess.h"
#include "tests/support/JackServer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velcadi::test {

class EmulatorProcess {
public:
    using Message = std::vector<std::uint8_t>;

    // Starts `program` with `options` (e.g. {"--model", "Dalvex"}) on `server`
    // and waits (bounded) until its ports are there; Running() says whether
    // they came, Output() why not.
    EmulatorProcess(const JackServer& server, const std::string& program,
                    std::vector<std::string> options = {});
    // The same as a client of the ALSA sequencer (--alsa): Running() once it
    // has said that its ports are there.
    struct OnAlsa {};
    EmulatorProcess(OnAlsa, const std::string& program, std::vector<std::string> options = {});
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;
    // Stops it and removes its log.
    ~EmulatorProcess();

    // Stops the program if it runs and starts it again with the same client
    // name, options and log on `server`, as a user restarts a device; waits
    // (bounded) until its ports are there. False when they did not come.
    bool Restart(const JackServer& server);

    bool Running() const { return running_; }
    std::string Output() const { return process_->Output(); }
    ChildProcess& Process() { return *process_; }

    const std::string& ClientName() const { return clientName_; }
    // The ports as the server names them, and as Velcadi lists them.
    std::string InputPort() const { return clientName_ + ":in"; }
    std::string OutputPort() const { return clientName_ + ":out"; }

    // The messages in its log so far, oldest first.
    std::vector<Message> Logged() const;
    // Waits (bounded by HangGuard) until the log satisfies `ready`; returns the log.
    std::vector<Message>
    WaitForLog(const std::function<bool(const std::vector<Message>&)>& ready) const;

private:
    // Names the client and its log, and starts `program` with `system` ("--jack", "--alsa").
    void Start(const std::string& program, const char* system, std::vector<std::string> options);

    std::string clientName_;
    std::filesystem::path directory_;
    std::vector<std::string> argv_; // as last started
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

} // namespace velcadi::test
