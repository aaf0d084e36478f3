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

namespace {

velcadi::midi::NameView ViewOf(DWORD handle) {
    const HANDLE stream = GetStdHandle(handle);
    DWORD mode = 0;
    if (stream == INVALID_HANDLE_VALUE || stream == nullptr || !GetConsoleMode(stream, &mode))
        return velcadi::midi::NameView::Text;
    // A console shows the bytes written to it in its output code page.
    return GetConsoleOutputCP() == CP_UTF8 ? velcadi::midi::NameView::Screen
                                           : velcadi::midi::NameView::AsciiScreen;
}

} // namespace

velcadi::midi::NameView StandardOutputView() {
    return ViewOf(STD_OUTPUT_HANDLE);
}

velcadi::midi::NameView StandardErrorView() {
    return ViewOf(STD_ERROR_HANDLE);
}
