/*
 * Runs jack_midi_dump as a peer of the test's server and turns its printed lines into events.
 * Nothing is stored here: each query parses the process's whole output again, and the waiting
 * methods do so whenever more output arrives.
 */
#include "tests/support/JackMidiMonitor.h"

#include "tests/support/MidiProbes.h"

#include <unistd.h>

#include <cctype>
#include <sstream>

namespace velcadi::test {
namespace {

// Optional: without it the monitor still runs, but its output may come in larger blocks, because
// the C library buffers fully when writing to a pipe.
constexpr const char* LineBuffer = "/usr/bin/stdbuf";

bool IsHexByte(const std::string& token) {
    return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
           std::isxdigit(static_cast<unsigned char>(token[1]));
}

} // namespace

JackMidiMonitor::JackMidiMonitor(const JackServer& server)
    : clientName_(JackServer::ClientName("monitor")) {
    std::vector<std::string> argv = {"jack_midi_dump", "-a", clientName_};
    if (::access(LineBuffer, X_OK) == 0) {
        argv.insert(argv.begin(), {LineBuffer, "-oL"}); // each event printed as it comes
    }
    process_ = server.RunPeer(argv);
    running_ = process_->Running() && server.WaitForPort(InputPort());
}

std::vector<MonitoredEvent> JackMidiMonitor::Events() const {
    return ParseMonitorOutput(process_->Output());
}

std::vector<MonitoredEvent> JackMidiMonitor::WaitForEvents(std::size_t count) {
    // The result is dropped on purpose: after a timeout or the monitor's exit, the events so far
    // are returned, which may be fewer than `count`.
    process_->WaitForOutput(
        [count](const std::string& output) { return ParseMonitorOutput(output).size() >= count; },
        HangGuard);
    return Events();
}

bool JackMidiMonitor::WaitForBytes(std::size_t bytes, std::chrono::milliseconds bound) {
    return process_->WaitForOutput(
        [bytes](const std::string& output) {
            std::size_t seen = 0;
            for (const MonitoredEvent& event : ParseMonitorOutput(output))
                seen += event.bytes.size();
            return seen >= bytes;
        },
        bound);
}

std::vector<MonitoredEvent> ParseMonitorOutput(const std::string& output) {
    std::vector<MonitoredEvent> events;
    std::istringstream lines(output);
    std::string line;
    // A line without its newline may still be coming.
    while (std::getline(lines, line) && !lines.eof()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        MonitoredEvent event;
        std::istringstream frame(line.substr(0, colon));
        // Text before the colon that does not start with a number, as in a message from the
        // program, makes the line no event.
        if (!(frame >> event.frame)) {
            continue;
        }
        std::istringstream tokens(line.substr(colon + 1));
        std::string token;
        // From "29952: 90 3c 7f note" come frame 29952 and three bytes; "note" is not two hex
        // digits and ends the event, which keeps descriptions out of the data.
        while (tokens >> token && IsHexByte(token)) {
            event.bytes.push_back(static_cast<std::uint8_t>(std::stoi(token, nullptr, 16)));
        }
        if (!event.bytes.empty()) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

} // namespace velcadi::test
