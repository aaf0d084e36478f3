/*
 * Starts the emulator with a client name and log folder that differ between instances and between
 * test processes, then waits until its ports are usable. Both constructors launch through Start();
 * on JACK the server is asked for the ports, on ALSA the program's own output announces them.
 * Received messages are read from the log file, not from the captured output, and each look parses
 * that file afresh.
 */
#include "tests/support/EmulatorProcess.h"

#include "tests/support/MidiProbes.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace velcadi::test {
namespace {

constexpr auto LogPollPause = std::chrono::milliseconds(20);
constexpr auto StartBound = std::chrono::seconds(20);

std::atomic<int> emulatorCounter{0};

} // namespace

void EmulatorProcess::Start(const std::string& program, const char* system,
                            std::vector<std::string> options) {
    // The first instance in process 1234 gets the base name "korbane1", hence the client
    // "korbane1-1234" and the folder "velcadi-emulator-1234-1".
    const int number = ++emulatorCounter;
    clientName_ = JackServer::ClientName("korbane" + std::to_string(number));
    directory_ = std::filesystem::temp_directory_path() /
                 ("velcadi-emulator-" + std::to_string(::getpid()) + "-" + std::to_string(number));
    std::filesystem::create_directories(directory_);
    std::vector<std::string> argv = {program,     system,  "--name",
                                     clientName_, "--log", (directory_ / "received.log").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    // Kept for Restart(), which must pass the same name, options and log path again.
    argv_ = argv;
    process_ = std::make_unique<ChildProcess>(argv);
}

bool EmulatorProcess::Restart(const JackServer& server) {
    // The old process has to be gone before the new one asks for the same client name. Output()
    // afterwards covers the new run only.
    process_->Stop();
    process_ = std::make_unique<ChildProcess>(argv_);
    // The checks stop at the first failure. The output port gets the long StartBound, which covers
    // the program's start; the input port then has WaitForPort's default bound.
    running_ =
        process_->Running() &&
        server.WaitForPort(OutputPort(), true,
                           std::chrono::duration_cast<std::chrono::milliseconds>(StartBound)) &&
        server.WaitForPort(InputPort());
    return running_;
}

EmulatorProcess::EmulatorProcess(const JackServer& server, const std::string& program,
                                 std::vector<std::string> options) {
    Start(program, "--jack", std::move(options));
    running_ =
        process_->Running() &&
        server.WaitForPort(OutputPort(), true,
                           std::chrono::duration_cast<std::chrono::milliseconds>(StartBound)) &&
        server.WaitForPort(InputPort());
}

EmulatorProcess::EmulatorProcess(OnAlsa, const std::string& program,
                                 std::vector<std::string> options) {
    Start(program, "--alsa", std::move(options));
    // It names its client and ports once they are there.
    running_ = process_->WaitForOutput(
        [](const std::string& output) {
            return output.find("ALSA sequencer client") != std::string::npos;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(StartBound));
}

EmulatorProcess::~EmulatorProcess() {
    // Stopped first, so that nothing writes to the folder while it is removed. The error code
    // keeps a failed removal from throwing out of the destructor.
    process_->Stop();
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
}

// A log that does not exist yet gives an empty list.
std::vector<EmulatorProcess::Message> EmulatorProcess::Logged() const {
    std::vector<Message> messages;
    std::ifstream file(directory_ / "received.log");
    std::string line;
    // A line is complete once its newline is there: the emulator writes and flushes it whole.
    while (std::getline(file, line) && !file.eof()) {
        std::istringstream bytes(line);
        Message message;
        unsigned value = 0;
        // The line "90 3c 7f" becomes the bytes 0x90, 0x3c, 0x7f. Reading ends at the first token
        // that is not hexadecimal.
        while (bytes >> std::hex >> value) {
            message.push_back(static_cast<std::uint8_t>(value));
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

std::vector<EmulatorProcess::Message>
EmulatorProcess::WaitForLog(const std::function<bool(const std::vector<Message>&)>& ready) const {
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    auto messages = Logged();
    // On a timeout the last log read is returned although `ready` was not met, so callers must
    // check the result themselves.
    while (!ready(messages) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(LogPollPause);
        messages = Logged();
    }
    return messages;
}

} // namespace velcadi::test
