#pragma once

// A raw MIDI device of the kernel ("hw:0,0"), read or written as a program
// that talks to the hardware does, beside the sequencer port of the same
// device. The kernel's own buffer in front of a raw device holds one page and
// drops what does not fit; a reader says how often that happened.

#include "platform/CHandle.h"
#include "tests/support/MidiProbes.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velcadi::test {

using RawMidiHandle = CHandle<snd_rawmidi_t, snd_rawmidi_close>;

// Reads the device on a thread of its own from construction on, so that the
// kernel's buffer is drained as a program reading the cable would.
class RawMidiReader {
public:
    explicit RawMidiReader(const std::string& device) : wake_(::eventfd(0, EFD_CLOEXEC)) {
        snd_rawmidi_t* raw = nullptr;
        error_ = snd_rawmidi_open(&raw, nullptr, device.c_str(), SND_RAWMIDI_NONBLOCK);
        if (error_ < 0 || !wake_.Valid()) {
            return;
        }
        raw_.reset(raw);
        // The kernel's virtual raw MIDI port drops what the sequencer hands it
        // until the device's input is started, which its first read does: so
        // read once here, before anyone can send, not later on the thread.
        std::vector<std::uint8_t> buffer(ReadBytes);
        const ssize_t read = snd_rawmidi_read(raw_.get(), buffer.data(), buffer.size());
        if (read > 0) {
            bytes_.assign(buffer.begin(), buffer.begin() + read);
        }
        reader_ = std::thread([this] { ReadLoop(); });
    }
    RawMidiReader(const RawMidiReader&) = delete;
    RawMidiReader& operator=(const RawMidiReader&) = delete;
    ~RawMidiReader() {
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
            reader_.join();
        }
    }

    bool Ready() const { return raw_ != nullptr; }
    std::string Error() const { return snd_strerror(error_); }

    // Waits until at least `count` bytes have come (bounded by HangGuard); returns them.
    std::vector<std::uint8_t> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, HangGuard, [&] { return bytes_.size() >= count || failed_; });
        return bytes_;
    }

    // Bytes the kernel dropped because its buffer was full, since the device was opened.
    std::size_t Overruns() {
        snd_rawmidi_status_t* raw = nullptr;
        if (snd_rawmidi_status_malloc(&raw) < 0) {
            return 0;
        }
        CHandle<snd_rawmidi_status_t, snd_rawmidi_status_free> status(raw);
        if (snd_rawmidi_status(raw_.get(), status.get()) < 0) {
            return 0;
        }
        return snd_rawmidi_status_get_xruns(status.get());
    }

private:
    static constexpr std::size_t ReadBytes = 4096;

    // Runs on the reader thread.
    void ReadLoop() {
        const int count = snd_rawmidi_poll_descriptors_count(raw_.get());
        std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0) + 1);
        const int filled =
            snd_rawmidi_poll_descriptors(raw_.get(), fds.data(), static_cast<unsigned>(count));
        fds.resize(static_cast<std::size_t>(filled > 0 ? filled : 0) + 1);
        fds.back() = {wake_.Get(), POLLIN, 0};
        std::vector<std::uint8_t> buffer(ReadBytes);
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                break;
            }
            if ((fds.back().revents & POLLIN) != 0) {
                return;
            }
            ssize_t read = 0;
            while ((read = snd_rawmidi_read(raw_.get(), buffer.data(), buffer.size())) > 0) {
                std::lock_guard lock(mutex_);
                bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + read);
                arrived_.notify_all();
            }
            if (read < 0 && read != -EAGAIN) {
                break;
            }
        }
        std::lock_guard lock(mutex_);
        failed_ = true;
        arrived_.notify_all();
    }

    UniqueFd wake_;
    int error_ = 0;
    RawMidiHandle raw_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::uint8_t> bytes_;
    bool failed_ = false;
    std::thread reader_; // last: starts once the rest is ready
};

// Writes bytes to the device as a program sending to the cable does.
class RawMidiWriter {
public:
    explicit RawMidiWriter(const std::string& device) {
        snd_rawmidi_t* raw = nullptr;
        error_ = snd_rawmidi_open(nullptr, &raw, device.c_str(), 0);
        if (error_ >= 0) {
            raw_.reset(raw);
        }
    }

    bool Ready() const { return raw_ != nullptr; }
    std::string Error() const { return snd_strerror(error_); }

    // Writes every byte (waiting while the kernel's buffer is full) and drains
    // it; false, with Error() saying why, when the device refused them.
    bool Write(const std::vector<std::uint8_t>& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t result =
                snd_rawmidi_write(raw_.get(), bytes.data() + written, bytes.size() - written);
            if (result < 0) {
                error_ = static_cast<int>(result);
                return false;
            }
            written += static_cast<std::size_t>(result);
        }
        error_ = snd_rawmidi_drain(raw_.get());
        return error_ >= 0;
    }

private:
    int error_ = 0;
    RawMidiHandle raw_;
};

} // namespace velcadi::test
