#pragma once

#include "app/DumpBuffers.h"

#include <atomic>
#include <optional>
#include <span>

// What a block has to tell the user; the window says it in its status line.
enum class TCaptureNews {
    None,
    DumpRequested,     // the device asks for a dump (command 0x01)
    BankDumpRequested, // the device asks for a bank dump (0x08)
    Detected,          // the device announced itself (0x0F)
    Receiving,         // a dump began (0x02)
    TooLong,           // the capture was abandoned: the reply does not fit in a dump buffer
    Foreign,           // a message start not of the family, or of no model of it: ignored
};

// What one received SysEx block changes on the window. Absent fields change nothing.
struct TCaptureReport {
    // A device message named its model: the row to select in the model list.
    std::optional<int> modelRow;
    TCaptureNews news = TCaptureNews::None;
    // The receive count after the block was appended.
    std::optional<int> count;
    // The block began a new capture (a dump's start).
    bool began = false;
    // The block completed the capture: show "Done !!" after the count. Dump
    // then spans the whole capture buffer, the captured message at its start:
    // the caller copies it over SendBuffer under SendBufferMutex.
    bool done = false;
    std::span<const char> dump;

    bool TooLong() const { return news == TCaptureNews::TooLong; }
};

// The receive side of the device protocol: fed every SysEx block the input
// port hands over, in order, it recognises the device's messages by their
// command byte, captures a dump (command 0x02) into its buffer and says what
// the window has to show. It keeps the receive count where the window keeps it:
// 0 or more while a capture is open, -1 once the last one has finished.
//
//   message start of another family,    news Foreign only: no model row, and an
//   or of a model byte naming none      open capture goes on with its next block
//   message start, 0x01 / 0x08 / 0x0F   model row and news only
//   message start, 0x02                 model row, news, a new capture from byte 0
//   message start, other command        nothing
//   message start shorter than 6 bytes  nothing when its bytes are of the family
//                                       (it has no model or command byte), else Foreign
//   other block, capture open           appended
//   other block, no capture open        nothing (also before the first capture)
//   appended block holding F7           done, count -1, the dump is handed over
//   block that would not fit            the capture is abandoned: count -1, the
//                                       current dump stays, news TooLong
//
// Pure: no widgets, no locks, no threads. Called on one thread at a time (the
// input thread, in the window); any block of any length is safe to give it.
class TDumpCapture {
public:
    // A capture holds at most this many bytes, so that the dump it hands over
    // always has its F7 where DumpLength looks.
    static constexpr int Capacity = DumpScanLength;

    // Buffer is where captures are collected (ReceiveBuffer in the window),
    // Count the receive count (MidiIn1.Tag); both outlive the capture.
    TDumpCapture(std::span<char, SysexBufferSize> buffer, std::atomic<int>& count);

    // Handles one block of Size bytes at Data. The bytes are copied before it
    // returns; Data is not kept.
    TCaptureReport Receive(const char* data, int size);

    // True while a capture is open: blocks that do not start a message are appended.
    bool Open() const;

    // Ends an open capture without handing it over (the receive count becomes
    // -1; the current dump stays): the blocks that follow are not appended.
    void Abandon();

private:
    std::span<char, SysexBufferSize> buffer_;
    std::atomic<int>& count_;
    // Where the next appended block goes; -1 until the first capture begins.
    int position_ = -1;
};
