#pragma once

// The port list a MIDI component keeps, the same for inputs and outputs: at
// most Max rows of one direction's devices, each the record of a device as
// the services list it and that device's number, and the chosen port
// followed by its name when the list is made again.
//
// When the services have more devices than the rows hold, the first Max - 1
// rows list the first devices and the last row lists the last one: the
// built-in device, which the services list after every other port, is always
// in the list. A program that reaches any device (velcadi-cli) may give the
// last row to another (KeepDevice).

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

// One direction's rows and how many devices the services had.
template <class TCaps, std::size_t Max> struct PortRows {
    std::array<TCaps, Max>& caps;
    std::array<UINT, Max>& devices; // the device number of each row
    int& count;                     // rows listed
    int& total;                     // devices the services had
};

// Reads device `device`'s record into `record`. A record whose query fails is
// listed without a name (it is never chosen by name).
template <class TCaps> void ReadRecord(TCaps& record, UINT device, PortDirection<TCaps> direction) {
    if (direction.devCaps(static_cast<UINT_PTR>(device), &record, sizeof(record)) !=
        MMSYSERR_NOERROR)
        record = TCaps{};
}

// Lists the devices there are into `rows`, as the header says.
template <class TCaps, std::size_t Max>
void ListPorts(const PortRows<TCaps, Max>& rows, PortDirection<TCaps> direction) {
    const UINT total = direction.numDevs();
    const std::size_t listed = total > Max ? Max : total;
    rows.caps = std::array<TCaps, Max>{};
    rows.devices = std::array<UINT, Max>{};
    for (std::size_t i = 0; i < listed; ++i) {
        const bool last = i + 1 == listed;
        rows.devices[i] = last ? total - 1 : static_cast<UINT>(i);
        ReadRecord(rows.caps[i], rows.devices[i], direction);
    }
    rows.count = static_cast<int>(listed);
    rows.total = static_cast<int>(total);
}

// The row that lists `device`; -1 when none does.
template <class TCaps, std::size_t Max>
int RowOfDevice(const PortRows<TCaps, Max>& rows, UINT device) {
    for (int i = 0; i < rows.count; ++i) {
        if (rows.devices[static_cast<std::size_t>(i)] == device)
            return i;
    }
    return -1;
}

// The row that lists `device`, which takes the last row from the device
// listed there when none did; -1 for a device the services did not have.
template <class TCaps, std::size_t Max>
int KeepDevice(const PortRows<TCaps, Max>& rows, UINT device, PortDirection<TCaps> direction) {
    if (device >= static_cast<UINT>(rows.total))
        return -1;
    const int row = RowOfDevice(rows, device);
    if (row >= 0)
        return row;
    // Not listed: the rows are full.
    const std::size_t last = static_cast<std::size_t>(rows.count) - 1;
    rows.devices[last] = device;
    ReadRecord(rows.caps[last], device, direction);
    return static_cast<int>(last);
}

// The device number that row `port` of `count` lists; for a row there is
// not (a negative one, none listed), a number that names no device.
template <std::size_t Max>
UINT DeviceOfRow(const std::array<UINT, Max>& devices, int count, int port) {
    if (port < 0 || port >= count)
        return static_cast<UINT>(port);
    return devices[static_cast<std::size_t>(port)];
}

// Asks the services for the devices there are now and lists them again;
// `port` then names the row of the port it named before, by its name, or -1
// when that is no longer listed.
template <class TCaps, std::size_t Max>
void RelistPorts(const PortRows<TCaps, Max>& rows, int& port, PortDirection<TCaps> direction) {
    const std::string name = ListedName(rows.caps, rows.count, port);
    midiRefreshDevices();
    ListPorts(rows, direction);
    port = FindListedName(rows.caps, rows.count, name);
}

} // namespace velcadi::midi
