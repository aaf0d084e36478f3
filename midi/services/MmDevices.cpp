/*
 * Turns the backends' port lists into numbered MIDI devices and answers the public device queries
 * from them. The queries share one DeviceList, which enumerates under its mutex when first asked
 * and keeps the result until Forget, UseBackends or UseRegistry clears the enumerated mark. The
 * caps and name calls pass a copy of the entry, or nothing for a number out of range, to FillCaps
 * or FillFullName, which choose the result code.
 */
#include "midi/backends/PortNames.h"
#include "midi/backends/Registry.h"
#include "midi/mmsystem.h"
#include "midi/services/DeviceList.h"

#include <algorithm>
#include <cstring>

namespace velcadi::midi {

namespace {

static_assert(PortNameChars == MAXPNAMELEN - 1, "a listed name fills szPname with its NUL");

// A device number is a position across all available backends, in their order: with two ports on
// the first and three on the second, device 3 is index 1 of the second. An unavailable backend
// takes up no numbers.
std::vector<ListedPort> ListPorts(const std::vector<std::shared_ptr<Backend>>& backends,
                                  bool outputs) {
    std::vector<ListedPort> ports;
    std::vector<std::string> names;
    std::vector<std::string> fullNames;
    for (const auto& backend : backends) {
        if (!backend->Available())
            continue;
        const auto backendNames = outputs ? backend->OutputNames() : backend->InputNames();
        for (std::size_t i = 0; i < backendNames.size(); ++i) {
            // The three vectors grow in step, so index i still pairs a port with its names after
            // numbering.
            ports.push_back({backend, i, {}, {}, backend->CapsResult(outputs, i)});
            // Cut before numbering, since two long names may become equal only once they are cut.
            names.push_back(CutName(backendNames[i], PortNameChars));
            const std::string fullName = backend->FullName(outputs, i);
            fullNames.push_back(fullName.empty() ? backendNames[i] : fullName);
        }
    }
    // Two systems may offer the same device (a desktop server bridges its ports
    // into the sequencer), a machine two devices of one kind: every entry of
    // the list is told apart all the same, by either name.
    NumberEqualNames(names);
    NumberEqualNames(fullNames, std::string::npos);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].name = std::move(names[i]);
        ports[i].fullName = std::move(fullNames[i]);
    }
    return ports;
}

MMRESULT FillFullName(const std::optional<ListedPort>& port, std::string* name) {
    if (!name)
        return MMSYSERR_INVALPARAM;
    if (!port)
        return MMSYSERR_BADDEVICEID;
    if (port->capsResult != MMSYSERR_NOERROR)
        return port->capsResult;
    *name = port->fullName;
    return MMSYSERR_NOERROR;
}

// The caller's arguments are judged before the device, so a null pointer answers
// MMSYSERR_INVALPARAM even for a bad number. On failure the caller's struct is left untouched.
template <class Caps>
MMRESULT FillCaps(const std::optional<ListedPort>& port, Caps* caps, UINT size) {
    if (!caps || size < sizeof(Caps))
        return MMSYSERR_INVALPARAM;
    if (!port)
        return MMSYSERR_BADDEVICEID;
    if (port->capsResult != MMSYSERR_NOERROR)
        return port->capsResult;
    *caps = Caps{};
    // This copy has no bound of its own: it relies on ListPorts keeping each name within 31 bytes,
    // which with the NUL fill szPname's 32.
    std::memcpy(caps->szPname, port->name.c_str(), port->name.size() + 1);
    return MMSYSERR_NOERROR;
}

} // namespace

DeviceList& DeviceList::Instance() {
    static DeviceList list;
    return list;
}

// The caller holds mutex_, which is not recursive, so this must not lock it again.
void DeviceList::EnsureLocked() {
    if (enumerated_)
        return;
    // After Forget the backends are still here and only their ports are listed again. The flag
    // keeps an empty list given to UseBackends from being replaced by the registry's.
    if (backends_.empty() && !ownBackends_) {
        for (auto& backend : CreateBackends())
            backends_.push_back(std::move(backend));
    }
    outputs_ = ListPorts(backends_, true);
    inputs_ = ListPorts(backends_, false);
    enumerated_ = true;
}

std::size_t DeviceList::OutputCount() {
    const std::lock_guard lock(mutex_);
    EnsureLocked();
    return outputs_.size();
}

std::size_t DeviceList::InputCount() {
    const std::lock_guard lock(mutex_);
    EnsureLocked();
    return inputs_.size();
}

// Returned by copy: the entry's shared_ptr keeps its backend alive after the lock is released,
// even if the list is then replaced.
std::optional<ListedPort> DeviceList::Output(std::size_t device) {
    const std::lock_guard lock(mutex_);
    EnsureLocked();
    if (device >= outputs_.size())
        return std::nullopt;
    return outputs_[device];
}

std::optional<ListedPort> DeviceList::Input(std::size_t device) {
    const std::lock_guard lock(mutex_);
    EnsureLocked();
    if (device >= inputs_.size())
        return std::nullopt;
    return inputs_[device];
}

void DeviceList::UseBackends(std::vector<std::shared_ptr<Backend>> backends) {
    const std::lock_guard lock(mutex_);
    backends_ = std::move(backends);
    ownBackends_ = true;
    enumerated_ = false;
    outputs_.clear();
    inputs_.clear();
}

void DeviceList::UseRegistry() {
    const std::lock_guard lock(mutex_);
    backends_.clear();
    ownBackends_ = false;
    enumerated_ = false;
    outputs_.clear();
    inputs_.clear();
}

void DeviceList::Forget() {
    const std::lock_guard lock(mutex_);
    enumerated_ = false;
}

// Enumerates first, so that there are backends to ask even when this is the first call.
std::uint64_t DeviceList::Changes() {
    const std::lock_guard lock(mutex_);
    EnsureLocked();
    std::uint64_t changes = 0;
    for (const auto& backend : backends_)
        changes += backend->Changes();
    return changes;
}

std::vector<std::string> DeviceList::ServerDescriptions() {
    const std::lock_guard lock(mutex_);
    EnsureLocked();
    std::vector<std::string> lines;
    for (const auto& backend : backends_) {
        std::string line = backend->ServerDescription();
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace velcadi::midi

using velcadi::midi::DeviceList;

UINT midiOutGetNumDevs() {
    return static_cast<UINT>(DeviceList::Instance().OutputCount());
}

UINT midiInGetNumDevs() {
    return static_cast<UINT>(DeviceList::Instance().InputCount());
}

void midiRefreshDevices() {
    DeviceList::Instance().Forget();
}

std::vector<std::string> midiGetServerDescriptions() {
    return DeviceList::Instance().ServerDescriptions();
}

// Keeps the low 32 bits of the sum, so compare two readings for being different, not for which is
// larger.
DWORD midiGetDeviceChanges() {
    return static_cast<DWORD>(DeviceList::Instance().Changes());
}

MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc) {
    return velcadi::midi::FillCaps(DeviceList::Instance().Output(uDeviceID), pmoc, cbmoc);
}

MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, MIDIINCAPSA* pmic, UINT cbmic) {
    return velcadi::midi::FillCaps(DeviceList::Instance().Input(uDeviceID), pmic, cbmic);
}

MMRESULT midiOutGetFullName(UINT_PTR uDeviceID, std::string* name) {
    return velcadi::midi::FillFullName(DeviceList::Instance().Output(uDeviceID), name);
}

MMRESULT midiInGetFullName(UINT_PTR uDeviceID, std::string* name) {
    return velcadi::midi::FillFullName(DeviceList::Instance().Input(uDeviceID), name);
}
