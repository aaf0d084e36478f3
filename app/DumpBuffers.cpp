/*
 * Defines the two dump buffers and the lock for the current dump, and searches bytes for the SysEx
 * end.
 */
#include "app/DumpBuffers.h"

#include <cstring>

// NOLINTBEGIN(readability-identifier-naming): named as declared
char SendBuffer[SysexBufferSize];
std::mutex SendBufferMutex;
char ReceiveBuffer[SysexBufferSize];
// NOLINTEND(readability-identifier-naming)

int DumpLength(const char* data) {
    const void* end = std::memchr(data, SysexEnd, DumpScanLength);
    // An end at index 0 gives 1, so 0 can stand for none.
    return end ? static_cast<int>(static_cast<const char*>(end) - data) + 1 : 0;
}

int ContainsSysexEnd(const char* data, int count) {
    if (count <= 0)
        return 0;
    return std::memchr(data, SysexEnd, static_cast<std::size_t>(count)) ? 1 : 0;
}
