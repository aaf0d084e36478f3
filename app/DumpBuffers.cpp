#include "app/DumpBuffers.h"

#include <cstring>

char SendBuffer[SysexBufferSize];
std::mutex SendBufferMutex;
char ReceiveBuffer[SysexBufferSize];

int DumpLength(const char* Data) {
    const void* End = std::memchr(Data, SysexEnd, DumpScanLength);
    return End ? static_cast<int>(static_cast<const char*>(End) - Data) + 1 : 0;
}

int ContainsSysexEnd(const char* Data, int Count) {
    if (Count <= 0)
        return 0;
    return std::memchr(Data, SysexEnd, static_cast<std::size_t>(Count)) ? 1 : 0;
}
