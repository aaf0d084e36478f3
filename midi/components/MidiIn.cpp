#include "midi/components/MidiIn.h"

#include "midi/components/PortList.h"

#include <new>

namespace {

constexpr velcadi::midi::PortDirection<MIDIINCAPSA> Direction{&midiInGetNumDevs,
                                                              &midiInGetDevCapsA};

constexpr DWORD StatusMask = 0xFF;

template <class Block> std::unique_ptr<Block> TryAllocate() {
    try {
        return std::make_unique<Block>();
    } catch (const std::bad_alloc&) {
        return nullptr; // the open reports it
    }
}

} // namespace

TMidiIn::TMidiIn(TComponent* AOwner)
    : TComponent(AOwner), SysExBuffers(TryAllocate<TSysExBuffers>()),
      SysExHeaders(TryAllocate<TSysExHeaders>()), FDeviceCaps(std::make_unique<TDeviceCaps>()) {
    ListDevices();
}

velcadi::midi::PortRows<MIDIINCAPSA, TMidiIn::MaxDevices> TMidiIn::Rows() {
    return {*FDeviceCaps, FDeviceIDs, FNumDevs, FTotalDevs};
}

void TMidiIn::ListDevices() {
    velcadi::midi::ListPorts(Rows(), Direction);
}

void TMidiIn::RefreshDevices() {
    velcadi::midi::RelistPorts(Rows(), FPort, Direction);
}

UINT TMidiIn::DeviceID(int Row) const {
    return velcadi::midi::DeviceOfRow(FDeviceIDs, FNumDevs, Row);
}

void TMidiIn::SetDevice(UINT Device) {
    const int Row = velcadi::midi::KeepDevice(Rows(), Device, Direction);
    if (Row >= 0)
        SetPort(Row);
}

TMidiIn::~TMidiIn() {
    if (FUsing)
        UnPrepare();
}

DWORD TMidiIn::DamageCount() const {
    DWORD count = 0;
    if (DeviceHandle && midiInGetDamageCount(DeviceHandle, &count) != MMSYSERR_NOERROR)
        return 0;
    return count;
}

bool TMidiIn::PortGone() const {
    bool Gone = false;
    if (DeviceHandle && midiInGetGone(DeviceHandle, &Gone) != MMSYSERR_NOERROR)
        return false;
    return Gone;
}

void TMidiIn::SetUsing(bool Value) {
    if (Value && !FUsing)
        Prepare();
    else if (!Value && FUsing)
        UnPrepare();
    FUsing = Value;
}

void TMidiIn::SetPort(int Value) {
    if (Value >= FNumDevs)
        return;
    if (FUsing) {
        UnPrepare();
        FPort = Value;
        Prepare();
    } else {
        FPort = Value;
    }
}

void TMidiIn::Prepare() {
    if (!SysExBuffers || !SysExHeaders) {
        FOpenResult = MMSYSERR_NOMEM; // nothing to receive into: the device stays closed
        FOpenFailure.clear();
        return;
    }
    FOpenResult =
        midiInOpen(&DeviceHandle, DeviceID(FPort), reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    FOpenFailure = FOpenResult == MMSYSERR_NOERROR ? std::string() : midiGetOpenFailure();
    // After a failed open the handle is null and the services refuse what follows.
    // The buffers go in before the start: a SysEx arriving at once (the
    // device's announcement) finds them there, and is not dropped.
    PrepSysEx();
    (void)midiInStart(DeviceHandle);
}

void TMidiIn::PrepSysEx() {
    {
        const std::lock_guard lock(FLongInLock);
        Closing = false;
    }
    if (!SysExHeaders)
        return;
    for (int i = 0; i < SysExBufferCount; ++i) {
        MIDIHDR& header = (*SysExHeaders)[static_cast<std::size_t>(i)];
        if (!BuffersQueued) { // a queued header belongs to the device: leave it be
            header.lpData = (*SysExBuffers)[static_cast<std::size_t>(i)].data();
            header.dwBufferLength = SysExBufferLength;
            header.dwBytesRecorded = 0;
            header.dwFlags = 0;
        }
        (void)midiInPrepareHeader(DeviceHandle, &header, sizeof(MIDIHDR));
        if (!BuffersQueued)
            (void)midiInAddBuffer(DeviceHandle, &header, sizeof(MIDIHDR));
    }
    BuffersQueued = true;
}

void TMidiIn::UnPrepare() {
    {
        // Waits for a LongIn past its check: it queues its buffer again before
        // the reset below, which then takes it back with the rest.
        const std::lock_guard lock(FLongInLock);
        Closing = true;
    }
    (void)midiInStop(DeviceHandle);
    (void)midiInReset(DeviceHandle);
    UnPrepSysEx();
    FCloseResult = midiInClose(DeviceHandle);
    DeviceHandle = nullptr;
    BuffersQueued = false;
}

void TMidiIn::UnPrepSysEx() {
    if (!SysExHeaders)
        return;
    for (MIDIHDR& header : *SysExHeaders)
        (void)midiInUnprepareHeader(DeviceHandle, &header, sizeof(MIDIHDR));
}

void TMidiIn::ShortIn(TMessage& Message) {
    if (!OnShort || !FUseShort)
        return;
    const auto message = static_cast<DWORD>(Message.LParam);
    OnShort(this, static_cast<unsigned char>(message & StatusMask),
            static_cast<unsigned char>((message >> 8) & StatusMask),
            static_cast<unsigned char>((message >> 16) & StatusMask));
}

void TMidiIn::LongIn(TMessage& Message) {
    const std::lock_guard lock(FLongInLock);
    if (Closing)
        return; // the close takes the buffer back; whatever it holds is dropped
    auto* header = reinterpret_cast<MIDIHDR*>(Message.LParam);
    if (OnSysEx && FUseSysEx)
        OnSysEx(this, header->lpData, static_cast<int>(header->dwBytesRecorded));
    // Back to the end of the device's queue, reported or not.
    header->dwFlags = 0;
    (void)midiInUnprepareHeader(DeviceHandle, header, sizeof(MIDIHDR));
    (void)midiInPrepareHeader(DeviceHandle, header, sizeof(MIDIHDR));
    (void)midiInAddBuffer(DeviceHandle, header, sizeof(MIDIHDR));
}

void MidiInCallback(HMIDIIN /*hMidiIn*/, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                    DWORD_PTR dwParam2) {
    auto* component = reinterpret_cast<TMidiIn*>(dwInstance);
    TMessage message;
    message.LParam = static_cast<LPARAM>(dwParam1);
    message.WParam = static_cast<WPARAM>(dwParam2); // the time stamp, unused
    if (wMsg == MIM_DATA)
        component->ShortIn(message);
    else if (wMsg == MIM_LONGDATA)
        component->LongIn(message);
    // Open, close and error notices: nothing.
}
