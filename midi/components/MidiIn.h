#pragma once

#include "midi/mmsystem.h"
#include "platform/Component.h"
#include "platform/Message.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velcadi::midi {
template <class TCaps, std::size_t Max> struct PortRows;
}

// A MIDI input port: lists the machine's input devices when it is created
// and again on request, opens one on request and reports what arrives:
// OnShort for each short message, OnSysEx for each SysEx buffer the device
// hands back. It keeps
// SysExBufferCount buffers of SysExBufferLength bytes at the device and gives
// each one back as soon as its event has returned, so a long SysEx message
// arrives as several OnSysEx calls in order, the first starting with its F0
// and the last ending with its F7.
//
// Threads: created, destroyed, opened, closed, reselected and configured on
// the window thread. The events run on the device's input thread, directly:
// a handler copies what it needs before it returns and posts its widget
// updates to the window thread.
class TMidiIn : public TComponent {
public:
    static constexpr int MaxDevices = 12;
    static constexpr int SysExBufferCount = 8;
    static constexpr int SysExBufferLength = 128;
    using TDeviceCaps = std::array<MIDIINCAPSA, MaxDevices>;

    using TShortEvent = std::function<void(TObject* Sender, unsigned char Status,
                                           unsigned char First, unsigned char Second)>;
    using TSysExEvent = std::function<void(TObject* Sender, char* SysExAdd, int MsgSize)>;

    // Called on the window thread: allocates the buffers, lists the devices, opens nothing.
    explicit TMidiIn(TComponent* AOwner);
    // Called on the window thread: closes the device if in use.
    ~TMidiIn() override;

    // Read on the window thread.
    bool Using() const { return FUsing; }
    int Port() const { return FPort; }
    int NumDevs() const { return FNumDevs; }
    // How many devices the services had when the list was made: more than
    // NumDevs() when MaxDevices rows could not hold them all. The rows are
    // then the first MaxDevices - 1 devices and, last, the services' last
    // device (the built-in one).
    int TotalDevs() const { return FTotalDevs; }
    // The services' device number that row Row lists (see midiOutGetNumDevs);
    // a number that names no device for a row not listed.
    UINT DeviceID(int Row) const;
    const TDeviceCaps& DeviceCaps() const { return *FDeviceCaps; }
    MMRESULT OpenResult() const { return FOpenResult; }
    // The MIDI system's own words for why the latest open failed (see
    // midiGetOpenFailure); empty after an open that worked, or when it gave none.
    const std::string& OpenFailure() const { return FOpenFailure; }
    MMRESULT CloseResult() const { return FCloseResult; }
    // Window thread: whether the open device's port has gone for good (its
    // device unplugged, its server stopped); false while none is open.
    bool PortGone() const;
    bool UseShort() const { return FUseShort; }
    // Called on the window thread, or on the input thread from OnSysEx or
    // OnShort: how many times input to the open device may have been damaged
    // since it was opened (see midiInGetDamageCount); 0 while nothing is open.
    // A capture compares the count at its start and at its end.
    DWORD DamageCount() const;
    bool UseSysEx() const { return FUseSysEx; }

    // Called on the window thread: opens (Prepare) or closes (UnPrepare). Using
    // becomes true even when the open fails (see OpenResult).
    void SetUsing(bool Value);
    // Called on the window thread: lists the machine's devices again
    // (midiRefreshDevices) without closing the open one, which goes on as it
    // was: Port() then names the row that lists it by the same name, or is -1
    // when none does (its device has gone, or the rows no longer hold it).
    void RefreshDevices();
    // Called on the window thread: selects device Value (ignored unless below
    // NumDevs; a negative one names no device, which then fails to open),
    // closing and reopening while in use.
    void SetPort(int Value);
    // Called on the window thread: selects the services' device Device (any of
    // TotalDevs, listed or not) as SetPort selects its row; one the rows do
    // not list takes the last row, in place of the device listed there. A
    // program that reaches every device, not only the rows', picks one so.
    // Ignored for a number the services did not have.
    void SetDevice(UINT Device);
    // Any thread: takes effect with the next message.
    void SetUseShort(bool Value) { FUseShort = Value; }
    void SetUseSysEx(bool Value) { FUseSysEx = Value; }

    // Assigned on the window thread while the port is closed; called on the
    // input thread. Sender is this component. SysExAdd is valid only until the
    // handler returns; MsgSize is at most SysExBufferLength.
    TShortEvent OnShort;
    TSysExEvent OnSysEx;

    // Called on the window thread: opens Port, starts input, hands the buffers over.
    void Prepare();
    // Called on the window thread: stops input, takes the buffers back, closes.
    // Waits for an OnSysEx in progress on the input thread to return.
    void UnPrepare();
    // Called on the window thread: prepares the headers and queues the buffers.
    void PrepSysEx();
    // Called on the window thread: unprepares the headers.
    void UnPrepSysEx();

    // Called on the input thread, through MidiInCallback.
    void ShortIn(TMessage& Message);
    void LongIn(TMessage& Message);

private:
    void ListDevices();
    velcadi::midi::PortRows<MIDIINCAPSA, MaxDevices> Rows();
    using TSysExBuffers = std::array<std::array<char, SysExBufferLength>, SysExBufferCount>;
    using TSysExHeaders = std::array<MIDIHDR, SysExBufferCount>;

    bool FUsing = false;
    int FPort = 0;
    int FNumDevs = 0;
    int FTotalDevs = 0;
    std::array<UINT, MaxDevices> FDeviceIDs{};
    std::atomic<bool> FUseShort{true};
    HMIDIIN DeviceHandle = nullptr;
    std::unique_ptr<TSysExBuffers> SysExBuffers; // null when it could not be allocated
    std::atomic<bool> FUseSysEx{true};
    std::unique_ptr<TSysExHeaders> SysExHeaders; // null when it could not be allocated
    std::unique_ptr<TDeviceCaps> FDeviceCaps;
    MMRESULT FOpenResult = MMSYSERR_NOERROR;
    std::string FOpenFailure;
    MMRESULT FCloseResult = MMSYSERR_NOERROR;
    // Set at the start of every close, cleared when the buffers are handed
    // over again: buffers that come back meanwhile are neither reported nor
    // queued again. Under FLongInLock, which LongIn holds from its check to
    // its end, so a close waits for a LongIn already past its check.
    bool Closing = false;
    bool BuffersQueued = false; // window thread only
    std::mutex FLongInLock;
};

// The input callback of every TMidiIn: the instance data is the component.
// Called by the services on the device's input thread, never by the application.
void MidiInCallback(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                    DWORD_PTR dwParam2);
