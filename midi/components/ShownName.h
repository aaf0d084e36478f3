#pragma once

// How a port's name is written where it is read: in the window's lists and in
// velcadi-cli's lines. A name is whatever bytes its MIDI system gives (a JACK
// client may call itself anything): written as they are, a newline would
// split a line and an escape sequence would drive a terminal. Every byte that
// could is written as \xHH (two lowercase hex digits) instead, and a backslash
// as \\, so two names never read the same. Pure: any thread.

#include <string>
#include <string_view>

namespace velcadi::midi {

// Who reads the name, and what they are shown.
enum class NameView {
    // A program (a pipe, a file): control characters (C0, DEL, C1) and bytes
    // that are not UTF-8 are escaped; every other character stays as it is.
    Text,
    // People, on a screen that shows UTF-8 (the window, a UTF-8 terminal):
    // also each character that shows nothing or moves the text around it
    // (format and bidirectional controls, line and paragraph separators,
    // noncharacters).
    Screen,
    // People, on a terminal whose characters are not UTF-8: every byte beyond
    // ASCII too.
    AsciiScreen,
};

// `name` as `view` shows it.
std::string ShownName(std::string_view name, NameView view);

} // namespace velcadi::midi
