#pragma once

// The one small interface behind which every MIDI backend (ALSA sequencer,
// JACK and winmm, the emulated Korbane device) offers its ports to the multimedia
// services. The port components never see a backend: they speak to the
// services by device number, and the services map a device number to a
// backend and the index of one of its ports.

#include "midi/mmsystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velcadi::midi {

// Receives the raw bytes that arrive at one open input device, in order, as
// they came off the wire (SysEx may come in pieces; real-time bytes may sit
// inside a SysEx). Called on one backend thread at a time that is never a
// real-time thread; the services queue the bytes for the device's input thread.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void Receive(std::span<const std::uint8_t> bytes) = 0;

    // Bytes on their way to this port may have been lost or doubled: an xrun,
    // a full ring, an overrun at the sequencer, a reader that died. Called on
    // any backend thread, a real-time one too: it only counts, and never blocks.
    virtual void Damaged() = 0;
};

// Called once per block handed to SendLong: true when the backend has put out
// every byte or taken a copy of them that it will put out in order (a port
// that queues; its Drain waits for the queue), false when it gave up (the port
// vanished, the server stopped, the send was refused or reset). Never called
// on a real-time thread. A backend that takes a copy may call it from inside
// SendLong, with none of its own locks held: the caller holds none that the
// call needs.
using SendDone = std::function<void(bool sent)>;

// How an output port carries SysEx. Some servers convert each event on its
// own and drop every piece of a message after the first: their ports take a
// message only whole, in one block of at most `largestWhole` bytes.
struct SysExCarriage {
    bool inPieces = true;
    std::size_t largestWhole = 0; // with inPieces false; 0 while unknown
};

// One open output port. Destroying it closes the port; once the destructor has
// returned no SendDone of it is still to come.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;

    // One short message of 1 to 3 bytes, as it goes on the wire.
    virtual MMRESULT SendShort(std::span<const std::uint8_t> message) = 0;

    // Hands a block of bytes to the port unchanged: a whole SysEx message or a
    // piece of one. The bytes stay valid until `done` has been called or
    // Reset() has returned. A non-zero result means the block was refused and
    // `done` will not be called: MMSYSERR_NOTSUPPORTED for a block the port
    // cannot carry (see Carriage).
    virtual MMRESULT SendLong(std::span<const std::uint8_t> bytes, SendDone done) = 0;

    // Drops every block not yet put out. Their `done` calls (with false) have
    // all been made when Reset returns.
    virtual void Reset() = 0;

    // Any thread: whether the port has gone for good (its device or client
    // vanished, its server stopped): nothing sent to it goes out any more.
    virtual bool Gone() { return false; }

    // Any thread: waits, within a bound that allows for the wire time of what
    // is queued, until every message taken has gone out of the port. False
    // when some has not (the port went, the bound passed). Destroying the
    // device drains it first. A port that holds nothing once done is drained.
    virtual bool Drain() { return true; }

    // Any thread: how the port carries SysEx; it never changes while open.
    virtual SysExCarriage Carriage() const { return {}; }
};

// One open input port. Destroying it disconnects the port; once the
// destructor has returned the sink is not called again.
class InputDevice {
public:
    virtual ~InputDevice() = default;

    // Any thread: whether the port has gone for good (its device or client
    // vanished, its server stopped): nothing arrives at it any more.
    virtual bool Gone() { return false; }

    // Called by the services on the thread that starts the input
    // (midiInStart), once the port takes what arrives: a peer that speaks
    // first when the host listens (the emulated device's announcement) speaks
    // from here on, never into the gap between the open and the start, where
    // its bytes would be dropped. Called again after each stop and start.
    virtual void Started() {}
};

// A source of ports. Each backend lives in its own file under midi/backends/
// and is created by the registry (Registry.h).
class Backend {
public:
    virtual ~Backend() = default;

    // A short name for logs and tests: "alsa", "jack", "winmm", "emulated".
    virtual std::string Name() const = 0;

    // Whether the backend can offer ports on this machine now (a sequencer
    // device exists, a server runs). An unavailable backend lists no ports.
    virtual bool Available() = 0;

    // The ports as the user sees them, in a stable order. A device index
    // given to Open... is an index into the latest of these lists. Names are
    // cut by the services to fit a product name.
    virtual std::vector<std::string> OutputNames() = 0;
    virtual std::vector<std::string> InputNames() = 0;

    // Opens the port at `index` of the latest list. On failure returns null
    // and sets `result` to a non-zero code (MMSYSERR_BADDEVICEID for an index
    // out of range, MIDIERR_NODEVICE for a port that has vanished, ...).
    virtual std::unique_ptr<OutputDevice> OpenOutput(std::size_t index, MMRESULT& result) = 0;
    virtual std::unique_ptr<InputDevice> OpenInput(std::size_t index, InputSink& sink,
                                                   MMRESULT& result) = 0;

    // Any thread, as the services list the ports: what their capability query
    // (midiOutGetDevCapsA, midiInGetDevCapsA) answers for the port at `index`
    // of the latest output (output true) or input list; non-zero for a port
    // that cannot describe itself.
    virtual MMRESULT CapsResult(bool /*output*/, std::size_t /*index*/) { return MMSYSERR_NOERROR; }

    // Any thread, as the services list the ports: the whole name of the port
    // at `index` of the latest output (output true) or input list where its
    // listed name is a cut one (a JACK or ALSA port's "client:port" beyond a
    // product name's length); empty when the listed name is whole.
    virtual std::string FullName(bool /*output*/, std::size_t /*index*/) { return {}; }

    // The system's own words for why the latest OpenOutput or OpenInput that
    // failed did (ALSA's error text, what the JACK server refused), empty
    // when it gave none. Taken once: the services take them on the thread
    // that opened, right after the failure.
    virtual std::string TakeOpenFailure() { return {}; }

    // Whether the services handle this backend's input on the thread that
    // waits for it (DrainInputs) rather than on a thread per open input: only
    // a backend that tests drive from one thread says so.
    virtual bool InputPumpedByHand() const { return false; }

    // Window thread: a count that grows whenever the ports this backend would
    // list may have changed since (a port or client came or went, its server
    // started or stopped). Cheap enough to be asked a few times a second; a
    // backend that cannot be told of a change looks for it in here.
    virtual std::uint64_t Changes() { return 0; }

    // Window thread: a line for people on the server behind this backend's
    // ports now, what it is and what it cannot carry; empty when there is
    // nothing to say (no server runs, or the backend has none).
    virtual std::string ServerDescription() { return {}; }
};

} // namespace velcadi::midi
