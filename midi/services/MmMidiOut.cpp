// MIDI output by device number: each open device is a backend port, and a
// long message is a block handed to it unchanged and marked done when the
// backend reports it sent (or gave it up).

#include "midi/ShortMessages.h"
#include "midi/detail/HandleRegistry.h"
#include "midi/detail/HeaderFlags.h"
#include "midi/mmsystem.h"
#include "midi/services/DeviceList.h"
#include "midi/services/OpenFailure.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

namespace velcadi::midi {

namespace {

class OutputPort {
public:
    ~OutputPort() { Shutdown(); }

    // Waits for calls still using the backend's port, then closes it: after
    // this no SendDone of it is to come.
    void Shutdown() {
        const std::unique_lock lock(deviceLock);
        device.reset();
    }

    // Called on a backend thread when the backend is through with a block.
    void Finish(MIDIHDR* header, std::uint64_t token, bool sent) {
        const std::lock_guard lock(mutex);
        const auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) {
            return p.header == header && p.token == token;
        });
        if (it == pending.end())
            return; // already given back by a reset
        pending.erase(it);
        if (!sent)
            header->dwFlags.fetch_or(MHDR_GIVENUP); // before done: its owner may go then
        MarkDone(*header);
    }

    struct Pending {
        MIDIHDR* header;
        std::uint64_t token; // tells a block from an earlier send of the same header
    };

    std::mutex mutex; // pending, nextToken, closed
    std::vector<Pending> pending;
    std::uint64_t nextToken = 0;
    bool closed = false;

    std::shared_ptr<Backend> backend;
    std::shared_mutex deviceLock; // shared by each call into `device`, unique to close it
    std::unique_ptr<OutputDevice> device;
};

HandleRegistry<OutputPort>& Outputs() {
    static HandleRegistry<OutputPort> outputs;
    return outputs;
}

std::shared_ptr<OutputPort> Find(HMIDIOUT handle) {
    return Outputs().Find(handle);
}

} // namespace

} // namespace velcadi::midi

using velcadi::midi::OutputPort;

MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR /*dwCallback*/,
                     DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    velcadi::midi::RecordOpenFailure({}); // until a system gives its words
    if (!phmo)
        return MMSYSERR_INVALPARAM;
    *phmo = nullptr; // a failed open leaves a null handle
    if (fdwOpen != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG; // output completion is only polled
    const auto listed = velcadi::midi::DeviceList::Instance().Output(uDeviceID);
    if (!listed)
        return MMSYSERR_BADDEVICEID;
    auto port = std::make_shared<OutputPort>();
    MMRESULT result = MMSYSERR_NOERROR;
    port->device = listed->backend->OpenOutput(listed->index, result);
    if (!port->device) {
        velcadi::midi::RecordOpenFailure(listed->backend->TakeOpenFailure());
        return result != MMSYSERR_NOERROR ? result : MMSYSERR_ERROR;
    }
    port->backend = listed->backend;
    *phmo = velcadi::midi::Outputs().Add<HMIDIOUT>(std::move(port));
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT hmo) {
    const auto port = velcadi::midi::Find(hmo);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    {
        const std::lock_guard lock(port->mutex);
        if (port->closed)
            return MMSYSERR_INVALHANDLE;
        if (!port->pending.empty())
            return MIDIERR_STILLPLAYING;
        port->closed = true;
    }
    velcadi::midi::Outputs().Remove(hmo);
    port->Shutdown();
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    const auto port = velcadi::midi::Find(hmo);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    const std::array<std::uint8_t, 3> bytes{static_cast<std::uint8_t>(dwMsg),
                                            static_cast<std::uint8_t>(dwMsg >> 8),
                                            static_cast<std::uint8_t>(dwMsg >> 16)};
    const std::size_t length = velcadi::midi::ShortMessageLength(bytes[0]);
    if (length == 0)
        return MMSYSERR_INVALPARAM; // no status byte, or SysEx framing
    const std::shared_lock use(port->deviceLock);
    if (!port->device)
        return MMSYSERR_INVALHANDLE;
    return port->device->SendShort(std::span(bytes.data(), length));
}

MMRESULT midiOutReset(HMIDIOUT hmo) {
    const auto port = velcadi::midi::Find(hmo);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    {
        const std::shared_lock use(port->deviceLock);
        if (!port->device)
            return MMSYSERR_INVALHANDLE;
        // Not under port->mutex: the backend's SendDone calls take it.
        port->device->Reset();
    }
    const std::lock_guard lock(port->mutex);
    for (const auto& pending : port->pending) {
        pending.header->dwFlags.fetch_or(MHDR_GIVENUP);
        velcadi::midi::MarkDone(*pending.header);
    }
    port->pending.clear();
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    if (!velcadi::midi::Find(hmo))
        return MMSYSERR_INVALHANDLE;
    return velcadi::midi::PrepareHeader(pmh, cbmh);
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    if (!velcadi::midi::Find(hmo))
        return MMSYSERR_INVALHANDLE;
    return velcadi::midi::UnprepareHeader(pmh, cbmh);
}

MMRESULT midiOutLongMsg(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    const auto port = velcadi::midi::Find(hmo);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT result = velcadi::midi::CheckQueueable(pmh, cbmh);
        result != MMSYSERR_NOERROR)
        return result;

    const std::shared_lock use(port->deviceLock);
    if (!port->device)
        return MMSYSERR_INVALHANDLE;
    std::uint64_t token = 0;
    {
        const std::lock_guard lock(port->mutex);
        if (port->closed)
            return MMSYSERR_INVALHANDLE;
        token = port->nextToken++;
        port->pending.push_back({pmh, token});
        velcadi::midi::MarkQueued(*pmh);
    }
    // The port outlives every SendDone of its device (Shutdown), so a plain pointer will do.
    OutputPort* const raw = port.get();
    const MMRESULT result = port->device->SendLong(
        std::span(reinterpret_cast<const std::uint8_t*>(pmh->lpData), pmh->dwBufferLength),
        [raw, pmh, token](bool sent) { raw->Finish(pmh, token, sent); });
    if (result != MMSYSERR_NOERROR) {
        const std::lock_guard lock(port->mutex);
        std::erase_if(port->pending,
                      [&](const OutputPort::Pending& p) { return p.token == token; });
        pmh->dwFlags.fetch_and(~MHDR_INQUEUE);
    }
    return result;
}

namespace {

// Runs `use` on the open device of `hmo` while no close can take it away;
// MMSYSERR_INVALHANDLE for a handle that names no open device.
template <typename Use> MMRESULT WithDevice(HMIDIOUT hmo, Use use) {
    const auto port = velcadi::midi::Find(hmo);
    if (!port)
        return MMSYSERR_INVALHANDLE;
    const std::shared_lock lock(port->deviceLock);
    if (!port->device)
        return MMSYSERR_INVALHANDLE;
    return use(*port->device);
}

} // namespace

MMRESULT midiOutGetGone(HMIDIOUT hmo, bool* gone) {
    if (!gone)
        return MMSYSERR_INVALPARAM;
    return WithDevice(hmo, [gone](velcadi::midi::OutputDevice& device) {
        *gone = device.Gone();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutGetSysExCaps(HMIDIOUT hmo, MIDISYSEXCAPS* caps) {
    if (!caps)
        return MMSYSERR_INVALPARAM;
    return WithDevice(hmo, [caps](velcadi::midi::OutputDevice& device) {
        const velcadi::midi::SysExCarriage carriage = device.Carriage();
        caps->fInPieces = carriage.inPieces;
        caps->cbLargestWhole = static_cast<DWORD>(carriage.largestWhole);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutDrain(HMIDIOUT hmo) {
    return WithDevice(hmo, [](velcadi::midi::OutputDevice& device) {
        if (device.Drain())
            return MMSYSERR_NOERROR;
        return device.Gone() ? MIDIERR_NODEVICE : MIDIERR_STILLPLAYING;
    });
}
