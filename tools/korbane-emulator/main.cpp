// korbane-emulator: the emulated Korbane device as a JACK or ALSA sequencer
// client, for learning Velcadi and for testing it against a real MIDI system.

#include "tools/korbane-emulator/AlsaLink.h"
#include "tools/korbane-emulator/DeviceLoop.h"
#include "tools/korbane-emulator/JackLink.h"
#include "tools/korbane-emulator/Options.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using namespace velcadi::emulator;

constexpr int ExitStopped = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Announced before the host has started listening, the device's first
// message would be lost: a real device takes a moment after a cable goes in.
constexpr std::chrono::milliseconds AnnounceDelay{100};

std::atomic<bool> stopRequested{false};
std::atomic<Link*> running{nullptr};

// Runs on the main thread only: every other thread has the signals blocked.
void OnStopSignal(int) {
    stopRequested.store(true);
    if (Link* link = running.load()) {
        link->Interrupt();
    }
}

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

std::unique_ptr<Link> OpenLink(const Options& options, std::string& error) {
    std::string jackError;
    std::string alsaError;
    if (options.system != System::Alsa) {
        if (auto link = OpenJackLink(options.clientName, jackError)) {
            return link;
        }
    }
    if (options.system != System::Jack) {
        if (auto link = OpenAlsaLink(options.clientName, alsaError)) {
            return link;
        }
    }
    error = options.system == System::Jack   ? jackError
            : options.system == System::Alsa ? alsaError
                                             : jackError + " and " + alsaError;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = "korbane-emulator";
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseOptions(args, error);
    if (!options) {
        std::cerr << program << ": " << error << " (see --help)\n";
        return ExitUsage;
    }
    if (options->help) {
        std::cout << Usage(program);
        return ExitStopped;
    }
    if (options->version) {
        std::cout << VersionLine(program);
        return ExitStopped;
    }

    std::unique_ptr<MessageLog> log;
    if (!options->logPath.empty()) {
        log = std::make_unique<MessageLog>(options->logPath);
        if (!log->Ok()) {
            std::cerr << program << ": cannot write the log " << options->logPath << '\n';
            return ExitFailed;
        }
    }

    // The MIDI system's threads are made with the stop signals blocked, so the
    // handler always runs on this thread, never under a callback.
    const sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    auto link = OpenLink(*options, error);
    if (!link) {
        std::cerr << program << ": " << error << '\n';
        return ExitFailed;
    }
    running.store(link.get());
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    std::cout << program << ": " << ModelName(options->model) << " on " << link->Describe()
              << std::endl;

    const velcadi::midi::emulated::KorbaneDevice::Options device{
        .model = options->model,
        .pacing = options->wireRate ? velcadi::midi::emulated::KorbaneDevice::Pacing::WireRate
                                    : velcadi::midi::emulated::KorbaneDevice::Pacing::Immediate,
        .announceDelay = AnnounceDelay,
        .changeStoredByte = options->changeStoredByte,
    };
    const bool stopped = RunDevice(*link, device, log.get(), stopRequested);

    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    running.store(nullptr);
    link.reset();
    if (!stopped) {
        std::cerr << program << ": the MIDI system has gone away\n";
        return ExitFailed;
    }
    return ExitStopped;
}
