#pragma once

// The multimedia services that the MIDI port components and the tempo timer
// call: device lists, MIDI output and input by device number, and a periodic
// millisecond timer. Their shape follows the classic desktop multimedia API so
// that the components read as they were written; inside, each device is a byte
// pipe to one of the backends in midi/backends/ (ALSA sequencer and JACK on
// Linux, winmm on Windows, the emulated Korbane device).
//
// Every function may be called from any thread unless its comment says otherwise.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using UINT = unsigned int;
using DWORD = std::uint32_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using MMRESULT = std::uint32_t;

struct HMIDIOUT__;
struct HMIDIIN__;
using HMIDIOUT = HMIDIOUT__*;
using HMIDIIN = HMIDIIN__*;

// Result codes. 0 is success everywhere.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NOTREADY = 67;
constexpr MMRESULT MIDIERR_NODEVICE = 68;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

// Messages of the MIDI input callback.
constexpr UINT MIM_OPEN = 961;
constexpr UINT MIM_CLOSE = 962;
constexpr UINT MIM_DATA = 963;     // dwParam1: status in bits 0-7, data in 8-15 and 16-23
constexpr UINT MIM_LONGDATA = 964; // dwParam1: the returned MIDIHDR*
constexpr UINT MIM_ERROR = 965;
constexpr UINT MIM_LONGERROR = 966;

// Open flags.
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

// Header flags.
constexpr DWORD MHDR_DONE = 0x00000001;
constexpr DWORD MHDR_PREPARED = 0x00000002;
constexpr DWORD MHDR_INQUEUE = 0x00000004;
// This system's own: set with MHDR_DONE when the device gave the block up
// instead of putting it out (a reset dropped it, its port vanished, its
// server stopped, it refused it after taking it). Cleared when it is queued again.
constexpr DWORD MHDR_GIVENUP = 0x00000100;

// Timer event kinds.
constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;

// Longest product name, NUL included.
constexpr std::size_t MAXPNAMELEN = 32;

struct MIDIOUTCAPSA {
    std::uint16_t wMid;
    std::uint16_t wPid;
    std::uint32_t vDriverVersion;
    char szPname[MAXPNAMELEN];
    std::uint16_t wTechnology;
    std::uint16_t wVoices;
    std::uint16_t wNotes;
    std::uint16_t wChannelMask;
    std::uint32_t dwSupport;
};

struct MIDIINCAPSA {
    std::uint16_t wMid;
    std::uint16_t wPid;
    std::uint32_t vDriverVersion;
    char szPname[MAXPNAMELEN];
    std::uint32_t dwSupport;
};

// One block of bytes handed to a device (output) or filled by it (input).
// dwFlags is written by the services on a device thread and read by the
// caller on another: it is atomic.
struct MIDIHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    DWORD_PTR dwUser = 0;
    std::atomic<DWORD> dwFlags{0};
    MIDIHDR* lpNext = nullptr;
    DWORD_PTR reserved = 0;
    DWORD dwOffset = 0;
};

// Called on the device's input thread (never a real-time thread).
using MIDIINPROC = void (*)(HMIDIIN hMidiIn, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                            DWORD_PTR dwParam2);

// Called on the timer event's own thread.
using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                DWORD_PTR dw2);

// MIDI output. A long message's header is marked MHDR_DONE once the device
// has put its bytes out, or taken a copy that it puts out in order (a JACK
// port; midiOutDrain waits for it), or given them up (then with MHDR_GIVENUP);
// marking it done wakes a thread that waits for it. midiOutReset
// gives up every queued block at once. midiOutUnprepareHeader and midiOutClose answer
// MIDIERR_STILLPLAYING while a block is queued. Calls with a null or closed
// handle answer MMSYSERR_INVALHANDLE.
UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc);
MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen);
MMRESULT midiOutClose(HMIDIOUT hmo);
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
MMRESULT midiOutReset(HMIDIOUT hmo);
MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiOutLongMsg(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh);

// MIDI input. The callback runs on the device's own input thread, which
// midiInStop and midiInReset wait for: they return once the callbacks they
// cause (a cut-off buffer, every queued buffer) have returned. midiInClose
// answers MIDIERR_STILLPLAYING while buffers are queued, and MMSYSERR_ERROR
// when called from inside the device's callback.
UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, MIDIINCAPSA* pmic, UINT cbmic);
MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
MMRESULT midiInClose(HMIDIIN hmi);
MMRESULT midiInStart(HMIDIIN hmi);
MMRESULT midiInStop(HMIDIIN hmi);
MMRESULT midiInReset(HMIDIIN hmi);
MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh);

// This system's own: how many times input to the device may have been damaged
// (bytes lost or doubled on the way, SysEx bytes dropped for want of a queued
// buffer, a SysEx cut off by a new status byte) since it was opened. It only
// grows; a reader compares two readings. Any thread.
MMRESULT midiInGetDamageCount(HMIDIIN hmi, DWORD* count);

// This system's own: whether the open device's port has gone for good (its
// device unplugged, its client ended, its server stopped). Window thread; not
// during a close of the same handle.
MMRESULT midiOutGetGone(HMIDIOUT hmo, bool* gone);
// This system's own: waits (bounded by the wire time of what is queued) until
// every message the device has taken has left its port. A device that queues
// marks a header done once it holds a copy; this tells when the copy is out.
// MIDIERR_NODEVICE when the port went first, MIDIERR_STILLPLAYING when the
// bound passed. Any thread; not during a close of the same handle.
MMRESULT midiOutDrain(HMIDIOUT hmo);
MMRESULT midiInGetGone(HMIDIIN hmi, bool* gone);

// This system's own: how the open device's port carries SysEx. Some MIDI
// servers convert each event on its own and drop every piece of a message
// after the first (PipeWire 1.x's JACK): their ports take a message only
// whole, as one block of at most cbLargestWhole bytes, and midiOutLongMsg
// refuses any other block with MMSYSERR_NOTSUPPORTED. Any thread; not during
// a close of the same handle.
struct MIDISYSEXCAPS {
    bool fInPieces = true;
    DWORD cbLargestWhole = 0; // with fInPieces false; 0 while not known
};
MMRESULT midiOutGetSysExCaps(HMIDIOUT hmo, MIDISYSEXCAPS* caps);

// This system's own: the whole name of device uDeviceID, as its MIDI system
// names it (UTF-8 as a rule, bytes as the system gives them): szPname holds at
// most MAXPNAMELEN - 1 bytes of it, where a JACK or ALSA port's "client:port"
// may be longer. Names that are the same are told apart, as szPname's are
// ("Arvane MIDI 1 #2"). Answers as midiOutGetDevCapsA or midiInGetDevCapsA
// does for a device that cannot describe itself.
MMRESULT midiOutGetFullName(UINT_PTR uDeviceID, std::string* name);
MMRESULT midiInGetFullName(UINT_PTR uDeviceID, std::string* name);

// This system's own: the device lists are made again at the next query of
// either, from the ports there are now. Device numbers given out before may
// then name other ports; devices already open stay open on their ports.
// Window thread.
void midiRefreshDevices();
// This system's own: a count that changes whenever a MIDI system has said that
// its ports may have changed (a port or client came or went, a server started
// or stopped) since it was last read; a refresh then lists what changed.
// Window thread.
DWORD midiGetDeviceChanges();
// This system's own: a line for people on each MIDI server behind the device
// lists now ("JACK server: PipeWire 1.4.2 ..."), and what it cannot carry.
// Window thread.
std::vector<std::string> midiGetServerDescriptions();

// This system's own: the MIDI system's own words for why this thread's
// latest midiOutOpen or midiInOpen that failed did ("Device or resource busy",
// "the JACK server is not running"), empty when it gave none. The code the
// open returned stays the judgement; these are for people. Any thread.
std::string midiGetOpenFailure();

// Timer.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
// Returns the event's identifier, or 0 when it refuses.
UINT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                  UINT fuEvent);
MMRESULT timeKillEvent(UINT uTimerID);
// Milliseconds of the monotonic clock, cut to 32 bits: wraps after about 49.7 days.
DWORD timeGetTime();
