#pragma once

// Test seams of the MIDI services: a table of emulated devices that replaces
// every backend, and ways to feed its inputs, read what its outputs were sent
// and wait until the input threads have caught up, so tests never sleep.
//
//   velcadi::mmtest::ScopedDeviceTable devices({
//       .outputs = {{.name = "Out A"}, {.name = "Broken", .openResult = MMSYSERR_ALLOCATED}},
//       .inputs = {{.name = "In A"}},
//   });
//   ... open ports, InjectInput(0, bytes), DrainInputs(), SentTo(0) ...

#include "midi/backends/emulated/EmulatedBackend.h"
#include "midi/mmsystem.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velcadi::mmtest {

using DeviceTable = midi::emulated::Config; // a port is a midi::emulated::PortSpec
using EmulatedPort = midi::emulated::PortSpec;
using SendMode = midi::emulated::SendMode;
using SentRecord = midi::emulated::SentRecord;

// The devices of `table` replace every backend until RemoveDeviceTable (the
// next call of the services lists them). Every block sent is recorded. The
// dropped-byte count starts again from 0.
void InstallDeviceTable(DeviceTable table);
// Back to the real backends. Close the devices of the table first.
void RemoveDeviceTable();

// Installs a table for its lifetime.
class ScopedDeviceTable {
public:
    explicit ScopedDeviceTable(DeviceTable table) { InstallDeviceTable(std::move(table)); }
    ~ScopedDeviceTable() { RemoveDeviceTable(); }
    ScopedDeviceTable(const ScopedDeviceTable&) = delete;
    ScopedDeviceTable& operator=(const ScopedDeviceTable&) = delete;
};

// Lists only `backends`, in this order, in place of the registry's, until
// RemoveDeviceTable or RemoveBackends: tests that reach a real MIDI system
// through a backend of their own (a JACK client of a name of their own).
void InstallBackends(std::vector<std::unique_ptr<midi::Backend>> backends);
// Back to the real backends. Close the devices of these backends first.
void RemoveBackends();

// Installs backends for its lifetime.
class ScopedBackends {
public:
    explicit ScopedBackends(std::vector<std::unique_ptr<midi::Backend>> backends) {
        InstallBackends(std::move(backends));
    }
    ~ScopedBackends() { RemoveBackends(); }
    ScopedBackends(const ScopedBackends&) = delete;
    ScopedBackends& operator=(const ScopedBackends&) = delete;
};

// The next call of the services enumerates the backends again.
void Reenumerate();

// Feeds bytes to the open input device `device` as if they came off its wire.
// False when that device is not open or not one of the table's.
bool InjectInput(UINT device, std::span<const std::uint8_t> bytes);
bool InjectInput(UINT device, std::initializer_list<std::uint8_t> bytes);
// Tells the open input device `device` that bytes on their way may have been
// lost or doubled, as a backend does (an xrun, a full ring, an overrun).
// False when that device is not open or not one of the table's.
bool InjectDamage(UINT device);

// The table's output or input port `device` vanishes, as a device unplugged:
// its open devices say they are gone (midiOutGetGone, midiInGetGone). False
// when it is not one of the table's.
bool VanishOutput(UINT device);
bool VanishInput(UINT device);

// Returns once the table's devices have put out everything that can finish
// (the emulated Korbane device's answers and announcement included) and every
// open input device has handled what it was given: its callbacks have returned.
void DrainInputs();

// What the output device `device` of the table was sent, oldest first.
std::vector<SentRecord> SentTo(UINT device);
void ClearSent();

// SysEx bytes dropped because no buffer was queued, over every input device.
std::uint64_t DroppedSysExBytes();

// Buffers queued at the open input device `device`; empty when it is not open.
std::optional<std::size_t> QueuedInputBuffers(UINT device);

// The table's Korbane device announces itself now, as it does after the
// table's announceDelay once its input is started: with no delay, a test
// chooses when, after the input has started.
void KorbaneAnnounces();
// The table's Korbane device asks the host for a dump (0x01) or a bank dump (0x08).
void KorbaneRequestsDump();
void KorbaneRequestsBankDump();

} // namespace velcadi::mmtest
