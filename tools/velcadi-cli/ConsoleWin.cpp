#include "tools/velcadi-cli/Console.h"

#include <windows.h>

bool StandardErrorIsTerminal() {
    // isatty is true for any character device (NUL too) and answers no fixed
    // value: a console is what has a console mode.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || error == nullptr || !GetConsoleMode(error, &mode))
        return false;
    // The line's erase to the end is an escape sequence, which a console
    // obeys only in this mode; one that refuses it shows no progress line.
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
