/*
 * Drives one MIDI output device through the mm services, with the row list kept by the PortList
 * templates and the chosen row turned into a device number at each open. FUsing records what was
 * asked for, not whether the open worked, so sends test FUsing and leave a null handle to the
 * services. One mutex serialises open, close and sends; because SysEx keeps it while waiting for
 * the device, a Put, a Reset or a close from another thread waits that long too. The list calls
 * and PortGone go without the lock.
 */
#include "midi/components/MidiOut.h"

#include "midi/MidiWire.h"
#include "midi/components/CloseRetry.h"
#include "midi/components/PortList.h"
#include "midi/detail/HeaderDoneSignal.h"

#include <chrono>

namespace {

constexpr velcadi::midi::PortDirection<MIDIOUTCAPSA> Direction{&midiOutGetNumDevs,
                                                               &midiOutGetDevCapsA};

using namespace std::chrono_literals;

constexpr int ShortestSysEx = 3; // shorter blocks are not sent
// A close that keeps answering MIDIERR_STILLPLAYING is tried again this often, this long.
constexpr auto CloseRetryPause = 1ms;
constexpr auto CloseGiveUpAfter = 2s;

} // namespace

TMidiOut::TMidiOut(TComponent* AOwner)
    : TComponent(AOwner), FDeviceCaps(std::make_unique<TDeviceCaps>()) {
    ListDevices();
}

velcadi::midi::PortRows<MIDIOUTCAPSA, TMidiOut::MaxDevices> TMidiOut::Rows() {
    return {*FDeviceCaps, FDeviceIDs, FNumDevs, FTotalDevs};
}

void TMidiOut::ListDevices() {
    velcadi::midi::ListPorts(Rows(), Direction);
}

void TMidiOut::RefreshDevices() {
    velcadi::midi::RelistPorts(Rows(), FPort, Direction);
}

UINT TMidiOut::DeviceID(int Row) const {
    return velcadi::midi::DeviceOfRow(FDeviceIDs, FNumDevs, Row);
}

void TMidiOut::SetDevice(UINT Device) {
    // With 15 devices, rows 0 to 10 list devices 0 to 10 and row 11 lists device 14; asking for
    // device 12 rewrites row 11 and returns 11. The -1 for an unknown device must stop here, since
    // SetPort accepts negative rows.
    const int Row = velcadi::midi::KeepDevice(Rows(), Device, Direction);
    if (Row >= 0)
        SetPort(Row);
}

TMidiOut::~TMidiOut() {
    const std::lock_guard lock(FDeviceLock);
    if (FUsing)
        CloseDevice();
}

void TMidiOut::OpenDevice() {
    // No callback is registered, so SysEx learns that a block is done from its header's flags.
    FOpenResult = midiOutOpen(&DeviceHandle, DeviceID(FPort), 0, 0, CALLBACK_NULL);
    FOpenFailure = FOpenResult == MMSYSERR_NOERROR ? std::string() : midiGetOpenFailure();
}

void TMidiOut::CloseDevice() {
    // The lock keeps our own sends out, so 65 means a block the backend still
    // holds: give it a moment, not forever.
    FCloseResult = velcadi::midi::CloseRetryingWhileStillPlaying(
        [this] { return midiOutClose(DeviceHandle); }, CloseRetryPause, CloseGiveUpAfter);
    // Cleared whatever the close answered, as PortGone and SysExCaps take a null handle to mean
    // nothing is open.
    DeviceHandle = nullptr;
}

bool TMidiOut::PortGone() const {
    // No FDeviceLock: a send may hold it for seconds, and the handle changes
    // only on this thread.
    bool Gone = false;
    if (DeviceHandle && midiOutGetGone(DeviceHandle, &Gone) != MMSYSERR_NOERROR)
        return false;
    return Gone;
}

void TMidiOut::SetUsing(bool Value) {
    const std::lock_guard lock(FDeviceLock);
    if (Value && !FUsing)
        OpenDevice();
    else if (!Value && FUsing)
        CloseDevice();
    FUsing = Value;
}

void TMidiOut::SetPort(int Value) {
    if (Value >= FNumDevs)
        return;
    const std::lock_guard lock(FDeviceLock);
    // The old device is closed before FPort changes and the new one opened after, all under one
    // lock, so no send falls between. Choosing the current row again also reopens it.
    if (FUsing) {
        CloseDevice();
        FPort = Value;
        OpenDevice();
    } else {
        FPort = Value;
    }
}

void TMidiOut::Put(char Status, char Data1, char Data2) {
    const std::lock_guard lock(FDeviceLock);
    if (!FUsing)
        return;
    // The casts through unsigned char keep a negative char from spreading ones into the other
    // bytes. Status 0x90 with data 0x3C and 0x7F gives 0x7F3C90.
    const DWORD message = DWORD{static_cast<unsigned char>(Status)} |
                          DWORD{static_cast<unsigned char>(Data1)} << 8 |
                          DWORD{static_cast<unsigned char>(Data2)} << 16;
    (void)midiOutShortMsg(DeviceHandle, message); // nothing to do about a refusal
}

void TMidiOut::Reset() {
    const std::lock_guard lock(FDeviceLock);
    if (!FUsing)
        return;
    (void)midiOutReset(DeviceHandle);
}

void TMidiOut::SetSysExGrace(std::chrono::milliseconds Grace) {
    const std::lock_guard lock(FDeviceLock);
    FSysExGrace = Grace;
}

void TMidiOut::SysEx(char* Data, int Length) {
    const std::lock_guard lock(FDeviceLock);
    if (Length < ShortestSysEx || !FUsing) {
        FLastSysEx = TSysExResult::NotSent;
        return;
    }

    // The header lives on this stack frame and points at the caller's bytes, so the function has
    // to wait for the device before it returns.
    MIDIHDR header;
    header.lpData = Data;
    header.dwBufferLength = static_cast<DWORD>(Length);
    (void)midiOutPrepareHeader(DeviceHandle, &header, sizeof(header)); // refused: not prepared
    TSysExResult result = TSysExResult::Refused;
    const MMRESULT handedOver = midiOutLongMsg(DeviceHandle, &header, sizeof(header));
    if (handedOver == MMSYSERR_NOTSUPPORTED)
        result = TSysExResult::Uncarried;
    if (handedOver == MMSYSERR_NOERROR) {
        result = TSysExResult::Sent;
        // The time allowed grows with the block's length, and counts from after the handover.
        const auto deadline = std::chrono::steady_clock::now() +
                              velcadi::midi::WireTime(static_cast<std::size_t>(Length)) +
                              FSysExGrace;
        const auto finished = [&] {
            const DWORD flags = header.dwFlags.load();
            return !(flags & MHDR_PREPARED) || (flags & MHDR_DONE);
        };
        if (!velcadi::midi::WaitHeaderDone(finished, deadline)) {
            // The reset makes the backend let go of the block: it is marked done.
            (void)midiOutReset(DeviceHandle);
            result = TSysExResult::TimedOut;
        }
        // Looked at only when the wait succeeded, so a block dropped by the reset above stays
        // TimedOut and does not become Lost.
        if (result == TSysExResult::Sent && (header.dwFlags.load() & MHDR_GIVENUP))
            result = TSysExResult::Lost;
    }
    FLastSysEx = result;
    // A block the device still held would keep the header; after the reset it holds none.
    (void)midiOutUnprepareHeader(DeviceHandle, &header, sizeof(header));
}

MIDISYSEXCAPS TMidiOut::SysExCaps() {
    const std::lock_guard lock(FDeviceLock);
    MIDISYSEXCAPS caps;
    // A failed query puts the defaults back, so nothing half filled in is returned.
    if (FUsing && DeviceHandle && midiOutGetSysExCaps(DeviceHandle, &caps) != MMSYSERR_NOERROR)
        caps = MIDISYSEXCAPS{};
    return caps;
}

bool TMidiOut::Drain() {
    const std::lock_guard lock(FDeviceLock);
    if (!FUsing)
        return true;
    return midiOutDrain(DeviceHandle) == MMSYSERR_NOERROR;
}
