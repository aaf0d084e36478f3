#pragma once

#include "midi/KorbaneMessages.h"

#include <cstddef>
#include <mutex>

// The two dump buffers and the rules that find a dump in them.
//
// The current dump lies at the start of SendBuffer: its bytes up to and
// including the first SysEx end that DumpLength finds. Bytes after it keep
// whatever an earlier dump left there; nothing ever clears the buffers.

// Room for the longest dump and one byte more.
constexpr int SysexBufferSize = static_cast<int>(velcadi::korbane::MaxDumpLength) + 1;
constexpr unsigned char SysexStart = velcadi::korbane::SysExStart;
constexpr unsigned char SysexEnd = velcadi::korbane::SysExEnd;

// DumpLength looks at this many leading bytes: the last byte of a full buffer
// is never examined, so the longest dump is SysexBufferSize - 1 bytes.
constexpr int DumpScanLength = SysexBufferSize - 1;

// The current dump. Every access from more than one thread holds
// SendBufferMutex: a file load (window thread) and the end of a capture (input
// thread) write it; a save and the start of a send copy it out under the lock.
// The two buffers keep the names the window's workflow knows them by.
// NOLINTBEGIN(readability-identifier-naming)
extern char SendBuffer[SysexBufferSize];
extern std::mutex SendBufferMutex;

// Where a capture collects the device's dump. Only the input thread touches it.
extern char ReceiveBuffer[SysexBufferSize];
// NOLINTEND(readability-identifier-naming)

// The length of the first SysEx message in data: the position of the first
// SysexEnd among the first DumpScanLength bytes plus one, or 0 when there is
// none. data must hold a SysexEnd within its own length or be at least
// DumpScanLength bytes long.
int DumpLength(const char* data);

// 1 when any of the Count bytes at Data is SysexEnd, else 0 (also for Count <= 0).
int ContainsSysexEnd(const char* data, int count);
