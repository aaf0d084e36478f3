#pragma once

// The port list a MIDI component keeps, the same for inputs and outputs: the
// first records of one direction's devices as the services list them, and
// the chosen port followed by its name when the list is made again.

#include "midi/components/ListedName.h"
#include "midi/mmsystem.h"

#include <array>
#include <string>

namespace velcadi::midi {

// The services' calls for one direction: midiInGetNumDevs and
// midiInGetDevCapsA, or the output's.
template <class TCaps> struct PortDirection {
    UINT (*numDevs)();
    MMRESULT (*devCaps)(UINT_PTR, TCaps*, UINT);
};

// Reads the first Max device records into `caps`; the number read. A record
// whose query fails is listed without a name (it is never chosen by name).
template <class TCaps, std::size_t Max>
int ListPorts(std::array<TCaps, Max>& caps, PortDirection<TCaps> direction) {
    const int count = static_cast<int>(direction.numDevs());
    const int listed = count > static_cast<int>(Max) ? static_cast<int>(Max) : count;
    caps = std::array<TCaps, Max>{};
    for (int i = 0; i < listed; ++i) {
        TCaps& record = caps[static_cast<std::size_t>(i)];
        if (direction.devCaps(static_cast<UINT_PTR>(i), &record, sizeof(record)) !=
            MMSYSERR_NOERROR)
            record.szPname[0] = '\0';
    }
    return listed;
}

// Asks the services for the devices there are now and lists them again;
// `port` then names the row of the port it named before, by its name, or -1
// when that is no longer listed. `count` becomes the number listed.
template <class TCaps, std::size_t Max>
void RelistPorts(std::array<TCaps, Max>& caps, int& count, int& port,
                 PortDirection<TCaps> direction) {
    const std::string name = ListedName(caps, count, port);
    midiRefreshDevices();
    count = ListPorts(caps, direction);
    port = FindListedName(caps, count, name);
}

} // namespace velcadi::midi
