/*
 * Both stamps are fixed when this one source file is compiled.
 */
#include "app/BuildStamp.h"

const char* BuildDate() {
    return __DATE__;
}
const char* BuildTime() {
    return __TIME__;
}
