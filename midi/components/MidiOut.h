#pragma once

#include "midi/mmsystem.h"
#include "platform/Component.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace velcadi::midi {
template <class TCaps, std::size_t Max> struct PortRows;
}

// A MIDI output port: lists the machine's output devices when it is created
// and again on request, opens one on request and sends short messages and
// SysEx blocks to it. It has no events; everything happens on the calling
// thread.
//
// Threads: created, destroyed, opened, closed and reselected on the window
// thread; SysEx is called on the window thread and on the tempo timer's
// thread. One lock covers open, close and every send, so a close never
// releases the device under a send in progress on another thread.
class TMidiOut : public TComponent {
public:
    static constexpr int MaxDevices = 12;
    using TDeviceCaps = std::array<MIDIOUTCAPSA, MaxDevices>;

    // Called on the window thread: lists the devices, opens nothing.
    explicit TMidiOut(TComponent* AOwner);
    // Called on the window thread: closes the device if in use.
    ~TMidiOut() override;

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
    // Records 0 to NumDevs()-1 hold the listed devices; a record whose query
    // failed has an empty name.
    const TDeviceCaps& DeviceCaps() const { return *FDeviceCaps; }
    MMRESULT OpenResult() const { return FOpenResult; }
    // The MIDI system's own words for why the latest open failed (see
    // midiGetOpenFailure); empty after an open that worked, or when it gave none.
    const std::string& OpenFailure() const { return FOpenFailure; }
    MMRESULT CloseResult() const { return FCloseResult; }
    // Window thread: whether the open device's port has gone for good (its
    // device unplugged, its server stopped); false while none is open.
    bool PortGone() const;

    // Called on the window thread: opens or closes the device. Using becomes
    // true even when the open fails (see OpenResult).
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

    // Any thread: one short message, status in the low byte. Only while in use.
    void Put(char Status, char Data1, char Data2);
    // Any thread: resets the output device. Only while in use.
    void Reset();
    // Window or timer thread: sends Length bytes at Data unchanged (no framing
    // is added) as one block, and returns when the device has finished with
    // them, has refused them, or has not finished in the time they need on the
    // wire plus the grace (SysExGrace; the device is then reset). Only while in use and
    // for Length > 2. The caller keeps the bytes; they may be reused at once.
    // LastSysEx() then says what became of them.
    void SysEx(char* Data, int Length);
    // Any thread: whether the open device's port takes a SysEx in blocks
    // (pieces of a message), and the longest message it takes as one block
    // when it does not (0: not known yet). Takes any while not in use.
    MIDISYSEXCAPS SysExCaps();
    // Any thread but the tempo timer's: waits (bounded) until every block the
    // device has taken has left the port; true then, or when not in use.
    bool Drain();

    // Beyond a block's time on the wire, how long SysEx waits for the device.
    static constexpr std::chrono::milliseconds DefaultSysExGrace{1000};
    // Any thread, between SysEx calls: the grace of the next blocks. Tests of
    // a device that never finishes shorten it.
    void SetSysExGrace(std::chrono::milliseconds Grace);

    // What became of the block of the latest SysEx call.
    enum class TSysExResult {
        Sent,      // the device took it and put it out
        NotSent,   // nothing was handed over: the port is not in use, or Length < 3
        Refused,   // the device would not take it (its port vanished, its server stopped, ...)
        TimedOut,  // not finished in time: the device was reset and dropped it
        Lost,      // the device took it, then gave it up (a reset, a lost port)
        Uncarried, // the port cannot carry it: its server takes a SysEx only whole (SysExCaps)
    };
    // Any thread: the result of the SysEx call that returned last. A caller
    // that sends from one thread at a time reads the result of its own call.
    TSysExResult LastSysEx() const { return FLastSysEx.load(); }
    // Any thread: LastSysEx() == Sent.
    bool LastSysExSent() const { return LastSysEx() == TSysExResult::Sent; }

private:
    void ListDevices();
    velcadi::midi::PortRows<MIDIOUTCAPSA, MaxDevices> Rows();
    void OpenDevice();  // with FDeviceLock held
    void CloseDevice(); // with FDeviceLock held

    bool FUsing = false;
    int FPort = 0;
    int FNumDevs = 0;
    int FTotalDevs = 0;
    std::array<UINT, MaxDevices> FDeviceIDs{};
    HMIDIOUT DeviceHandle = nullptr;
    std::unique_ptr<TDeviceCaps> FDeviceCaps;
    MMRESULT FOpenResult = MMSYSERR_NOERROR;
    std::string FOpenFailure;
    MMRESULT FCloseResult = MMSYSERR_NOERROR;
    std::atomic<TSysExResult> FLastSysEx{TSysExResult::NotSent}; // written under FDeviceLock
    std::chrono::milliseconds FSysExGrace = DefaultSysExGrace;   // under FDeviceLock

    std::mutex FDeviceLock; // DeviceHandle and FUsing against the senders
};
