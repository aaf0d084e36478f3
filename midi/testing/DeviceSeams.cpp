/*
 * Puts emulated or caller-made MIDI backends in place of the registry's and lets tests act on
 * them. Installing a device table makes one emulated backend, which is both remembered here and
 * given to the device list. The helpers that take a device number look it up in that list and go
 * on only if the port belongs to the remembered backend, so most of them do nothing until a table
 * is installed.
 */
#include "midi/testing/DeviceSeams.h"

#include "midi/services/DeviceList.h"
#include "midi/services/MmInternal.h"

#include <mutex>

namespace velcadi::mmtest {

namespace {

using midi::DeviceList;
using midi::emulated::EmulatedBackend;

std::mutex seamMutex;
std::shared_ptr<EmulatedBackend> installed; // under seamMutex

// Hands out a shared copy, so the backend outlives a removal on another thread and is called
// without seamMutex held.
std::shared_ptr<EmulatedBackend> Installed() {
    const std::lock_guard lock(seamMutex);
    return installed;
}

} // namespace

void InstallDeviceTable(DeviceTable table) {
    // Set whatever the caller chose, since SentTo reads the record back.
    table.recordSent = true;
    auto backend = std::make_shared<EmulatedBackend>(std::move(table));
    {
        const std::lock_guard lock(seamMutex);
        installed = backend;
    }
    // Until this switch the list still gives the old ports; their backend differs from
    // `installed`, so the helpers refuse them.
    DeviceList::Instance().UseBackends({backend});
    midi::internal::ResetDroppedSysExBytes();
}

void RemoveDeviceTable() {
    DeviceList::Instance().UseRegistry();
    const std::lock_guard lock(seamMutex);
    installed.reset();
}

void InstallBackends(std::vector<std::unique_ptr<midi::Backend>> backends) {
    std::vector<std::shared_ptr<midi::Backend>> shared;
    for (auto& backend : backends)
        shared.push_back(std::move(backend));
    {
        const std::lock_guard lock(seamMutex);
        installed.reset(); // the device table's helpers have nothing to act on
    }
    DeviceList::Instance().UseBackends(std::move(shared));
}

void RemoveBackends() {
    RemoveDeviceTable();
}

void Reenumerate() {
    DeviceList::Instance().Forget();
}

bool InjectInput(UINT device, std::span<const std::uint8_t> bytes) {
    const auto backend = Installed();
    const auto port = DeviceList::Instance().Input(device);
    // `device` counts across the whole list while port->index is the backend's own number, so an
    // index from another backend would pick the wrong port here.
    if (!backend || !port || port->backend != backend)
        return false;
    return backend->Inject(port->index, bytes);
}

bool InjectInput(UINT device, std::initializer_list<std::uint8_t> bytes) {
    return InjectInput(device, std::span(bytes.begin(), bytes.size()));
}

bool InjectDamage(UINT device) {
    const auto backend = Installed();
    const auto port = DeviceList::Instance().Input(device);
    if (!backend || !port || port->backend != backend)
        return false;
    return backend->InjectDamage(port->index);
}

bool VanishOutput(UINT device) {
    const auto backend = Installed();
    const auto port = DeviceList::Instance().Output(device);
    if (!backend || !port || port->backend != backend)
        return false;
    // True picks the output side, false the input side, as in VanishInput.
    backend->Vanish(true, port->index);
    return true;
}

bool VanishInput(UINT device) {
    const auto backend = Installed();
    const auto port = DeviceList::Instance().Input(device);
    if (!backend || !port || port->backend != backend)
        return false;
    backend->Vanish(false, port->index);
    return true;
}

void DrainInputs() {
    if (const auto backend = Installed())
        backend->WaitIdle();
    // Comes after the backend is idle, so input it was still delivering is drained too; runs even
    // with no table installed.
    midi::internal::DrainOpenInputs();
}

// An empty result can also mean that `device` is not one of the table's outputs.
std::vector<SentRecord> SentTo(UINT device) {
    const auto backend = Installed();
    const auto port = DeviceList::Instance().Output(device);
    if (!backend || !port || port->backend != backend)
        return {};
    return backend->Sent(port->index);
}

void ClearSent() {
    if (const auto backend = Installed())
        backend->ClearSent();
}

std::uint64_t DroppedSysExBytes() {
    return midi::internal::DroppedSysExBytes();
}

std::optional<std::size_t> QueuedInputBuffers(UINT device) {
    return midi::internal::QueuedInputBuffers(device);
}

void KorbaneAnnounces() {
    if (const auto backend = Installed())
        backend->DeviceAnnounces();
}

void KorbaneRequestsDump() {
    if (const auto backend = Installed())
        backend->DeviceRequestsDump();
}

void KorbaneRequestsBankDump() {
    if (const auto backend = Installed())
        backend->DeviceRequestsBankDump();
}

} // namespace velcadi::mmtest
