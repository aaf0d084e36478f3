#include "tools/velcadi-cli/Console.h"

#include <windows.h>

bool StandardErrorIsTerminal() {
    // isatty is true for any character device (NUL too) and answers no fixed
    // value: a console is what has a console mode.
    const HANDLE Error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD Mode = 0;
    if (Error == INVALID_HANDLE_VALUE || Error == nullptr || !GetConsoleMode(Error, &Mode))
        return false;
    // The line's erase to the end is an escape sequence, which a console
    // obeys only in this mode; one that refuses it shows no progress line.
    if ((Mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return SetConsoleMode(Error, Mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
