#include "tools/korbane-emulator/DeviceLoop.h"

#include <algorithm>
#include <iostream>

namespace velcadi::emulator {
namespace {

using midi::emulated::KorbaneDevice;

// At the wire rate a byte is due every 320 µs: the device's output is pumped
// at most this often, a few bytes at a time, as a cable's port delivers them.
constexpr std::chrono::milliseconds PumpInterval{1};

} // namespace

bool RunDevice(Link& link, const KorbaneDevice::Options& options, MessageLog* log,
               const std::atomic<bool>& stop) {
    KorbaneDevice device(options,
                         [&link](std::span<const std::uint8_t> bytes) { link.Send(bytes); });
    Link::Events events;
    auto lastPump = Link::Clock::now();
    while (!stop.load() && link.Alive()) {
        std::optional<Link::Clock::time_point> until = device.NextDue();
        if (until) {
            until = std::max(*until, lastPump + PumpInterval);
        }
        link.Wait(until, events);
        const auto now = Link::Clock::now();
        if (!events.input.empty()) {
            if (log != nullptr) {
                log->Feed(events.input);
            }
            device.Receive(events.input, now);
            events.input.clear();
        }
        for (; events.connections > 0; --events.connections) {
            device.Connect(now);
        }
        if (events.missedCycles > 0) {
            // So that a test can tell a lossy link from a lossy host.
            std::cerr << "korbane-emulator: missed " << events.missedCycles
                      << (events.missedCycles == 1 ? " cycle" : " cycles")
                      << " of the MIDI system: what was sent or received then may have been "
                         "lost or doubled"
                      << std::endl;
            events.missedCycles = 0;
        }
        for (const std::string& notice : events.notices) {
            std::cerr << "korbane-emulator: " << notice << std::endl;
        }
        events.notices.clear();
        device.Pump(now);
        lastPump = now;
    }
    return link.Alive();
}

} // namespace velcadi::emulator
