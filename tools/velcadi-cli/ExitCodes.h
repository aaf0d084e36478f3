#pragma once

// What velcadi-cli's exit status means. Scripts rely on these numbers: the
// help text and the README list them, and they never change meaning.
enum class TExitCode : int {
    Ok = 0,              // the command did all it was asked
    Failure = 1,         // an unexpected error
    Usage = 2,           // the command line is wrong
    PortNotFound = 3,    // no port or several ports answer to the name given
    PortNotOpened = 4,   // the port is there but could not be opened
    BadDumpFile = 5,     // the file to send cannot be read or holds no dump
    NoReply = 6,         // no dump arrived within the timeout
    ReplyTooLong = 7,    // the reply does not fit in a dump buffer
    CannotWrite = 8,     // the received dump could not be written to its file
    Mismatch = 9,        // the dump read back differs from the one sent
    Damaged = 10,        // the dump arrived damaged, every time it was asked for
    NotSent = 11,        // the port refused or lost a block
    Uncarried = 12,      // the port cannot carry the send: its server takes a SysEx only whole
    PortLost = 13,       // a port went away while the command waited on it (device, server)
    SelfTestFailed = 14, // no pace of a self-test came back exact from the loopback
};

// A command stopped by a signal ends as a shell reports a process killed by
// it: 130 for SIGINT, 143 for SIGTERM.
constexpr int InterruptedExitCode(int signal) {
    return 128 + signal;
}
