#include "app/DumpBuffers.h"

#include <cstring>

char sendBuffer[SysexBufferSize];
std::mutex sendBufferMutex;
char receiveBuffer[SysexBufferSize];

int DumpLength(const char* data) {
    const void* end = std::memchr(data, SysexEnd, DumpScanLength);
    return end ? static_cast<int>(static_cast<const char*>(end) - data) + 1 : 0;
}

int ContainsSysexEnd(const char* data, int count) {
    if (count <= 0)
        return 0;
    return std::memchr(data, SysexEnd, static_cast<std::size_t>(count)) ? 1 : 0;
}
