#pragma once

// The winmm.dll calls that WinmmSystem.cpp makes, as a table that tests
// replace with a fake device. Windows' own types: include no project header
// beside this.

#include <windows.h>

#include <mmsystem.h>

namespace velcadi::midi::winmm {

struct WinmmCalls {
    UINT(WINAPI* midiOutGetNumDevs)();
    MMRESULT(WINAPI* midiOutGetDevCapsW)(UINT_PTR, LPMIDIOUTCAPSW, UINT);
    MMRESULT(WINAPI* midiOutOpen)(LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT(WINAPI* midiOutClose)(HMIDIOUT);
    MMRESULT(WINAPI* midiOutShortMsg)(HMIDIOUT, DWORD);
    MMRESULT(WINAPI* midiOutPrepareHeader)(HMIDIOUT, LPMIDIHDR, UINT);
    MMRESULT(WINAPI* midiOutUnprepareHeader)(HMIDIOUT, LPMIDIHDR, UINT);
    MMRESULT(WINAPI* midiOutLongMsg)(HMIDIOUT, LPMIDIHDR, UINT);
    MMRESULT(WINAPI* midiOutReset)(HMIDIOUT);
    UINT(WINAPI* midiInGetNumDevs)();
    MMRESULT(WINAPI* midiInGetDevCapsW)(UINT_PTR, LPMIDIINCAPSW, UINT);
    MMRESULT(WINAPI* midiInOpen)(LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT(WINAPI* midiInClose)(HMIDIIN);
    MMRESULT(WINAPI* midiInStart)(HMIDIIN);
    MMRESULT(WINAPI* midiInStop)(HMIDIIN);
    MMRESULT(WINAPI* midiInReset)(HMIDIIN);
    MMRESULT(WINAPI* midiInPrepareHeader)(HMIDIIN, LPMIDIHDR, UINT);
    MMRESULT(WINAPI* midiInUnprepareHeader)(HMIDIIN, LPMIDIHDR, UINT);
    MMRESULT(WINAPI* midiInAddBuffer)(HMIDIIN, LPMIDIHDR, UINT);
};

// winmm.dll's own functions.
extern const WinmmCalls SystemWinmmCalls;

// While alive, every device opened or listed goes through `calls` instead.
// Tests only: set it before any device is open, end it after they are closed.
class ReplacedWinmmCalls {
public:
    explicit ReplacedWinmmCalls(const WinmmCalls& calls);
    ~ReplacedWinmmCalls();
    ReplacedWinmmCalls(const ReplacedWinmmCalls&) = delete;
    ReplacedWinmmCalls& operator=(const ReplacedWinmmCalls&) = delete;

private:
    const WinmmCalls* previous_;
};

} // namespace velcadi::midi::winmm
