#include "midi/backends/emulated/KorbaneDevice.h"

#include "midi/KorbaneMessages.h"
#include "midi/MidiWire.h"

#include <algorithm>
#include <utility>

namespace velcadi::midi::emulated {

namespace k = velcadi::korbane;

namespace {

constexpr std::uint8_t FirstStatusByte = 0x80;
constexpr std::uint8_t FirstRealTimeByte = 0xF8;
// What a faulty device's kept byte differs in: the lowest bit, so a data byte stays below 0x80.
constexpr std::uint8_t ChangedBit = 0x01;

} // namespace

KorbaneDevice::KorbaneDevice(Options options, OutputSink sink)
    : model_(options.model), pacing_(options.pacing), changeStoredByte_(options.changeStoredByte),
      announceDelay_(options.announceDelay), sink_(std::move(sink)) {
    for (std::size_t row = 0; row < dumps_.size(); ++row)
        dumps_[row] = FactoryDump(static_cast<std::uint8_t>(k::ModelBase + row));
}

// Since 7 * 128 is a multiple of 128, the data would repeat every 128 bytes without the i / 128
// term; with it, byte 128 is byte 0 plus one, modulo 128.
std::vector<std::uint8_t> KorbaneDevice::FactoryDump(std::uint8_t model) {
    std::vector<std::uint8_t> dump{k::SysExStart,  k::FamilyId[0], k::FamilyId[1],
                                   k::FamilyId[2], model,          k::CommandDump};
    dump.reserve(k::DumpLength);
    // A pattern that differs per model and per position, always below 0x80.
    for (std::size_t i = 0; i < k::DumpDataLength; ++i)
        dump.push_back(static_cast<std::uint8_t>((i * 7 + i / 128 + model * 13) & 0x7F));
    dump.push_back(k::SysExEnd);
    return dump;
}

const std::vector<std::uint8_t>& KorbaneDevice::Dump(std::uint8_t model) const {
    // A model below ModelBase wraps to a huge index, so at() throws for it as it does for one past
    // the last row.
    return dumps_.at(static_cast<std::size_t>(model - k::ModelBase));
}

void KorbaneDevice::Receive(std::span<const std::uint8_t> bytes, TimePoint now) {
    for (const std::uint8_t byte : bytes) {
        // Tested before the status check below, which would otherwise let a clock byte cut the
        // message off.
        if (byte >= FirstRealTimeByte)
            continue; // clock and the like: no effect on a SysEx in progress
        if (byte == k::SysExStart) {
            incoming_.assign(1, byte);
            inSysEx_ = true;
            tooLong_ = false;
            continue;
        }
        if (!inSysEx_)
            continue; // channel messages mean nothing to the device
        if (byte >= FirstStatusByte && byte != k::SysExEnd) {
            inSysEx_ = false; // cut off by another message
            continue;
        }
        // The end byte counts too: a message of exactly MaxDumpLength bytes is handled, a longer
        // one is dropped whole.
        if (incoming_.size() < k::MaxDumpLength)
            incoming_.push_back(byte);
        else
            tooLong_ = true;
        if (byte == k::SysExEnd) {
            inSysEx_ = false;
            if (!tooLong_)
                HandleMessage(now);
        }
    }
}

void KorbaneDevice::HandleMessage(TimePoint now) {
    const auto& m = incoming_;
    if (m.size() < k::CommandMessageLength ||
        !std::equal(k::FamilyId.begin(), k::FamilyId.end(), m.begin() + 1) ||
        !k::IsModel(m[k::ModelOffset]))
        return;
    const std::uint8_t model = m[k::ModelOffset];
    const std::uint8_t command = m[k::CommandOffset];
    if (command == k::CommandDumpRequest && m.size() == k::CommandMessageLength)
        Send(Dump(model), now);
    else if (command == k::CommandDump)
        Keep(model, m);
}

void KorbaneDevice::Keep(std::uint8_t model, std::vector<std::uint8_t> dump) {
    // Only a data byte is changed, and it stays one: the dump is still a dump.
    if (changeStoredByte_ && *changeStoredByte_ >= k::HeaderLength &&
        *changeStoredByte_ + 1 < dump.size())
        dump[*changeStoredByte_] ^= ChangedBit;
    dumps_[static_cast<std::size_t>(model - k::ModelBase)] = std::move(dump);
}

void KorbaneDevice::Connect(TimePoint now) {
    Announce(now + announceDelay_);
}

void KorbaneDevice::Announce(TimePoint now) {
    const auto message = k::ShortMessage(model_, k::CommandDetected);
    Send({message.begin(), message.end()}, now);
}

void KorbaneDevice::RequestDump(TimePoint now) {
    const auto message = k::ShortMessage(model_, k::CommandDumpRequest);
    Send({message.begin(), message.end()}, now);
}

void KorbaneDevice::RequestBankDump(TimePoint now) {
    const auto message = k::ShortMessage(model_, k::CommandBankDumpRequest);
    Send({message.begin(), message.end()}, now);
}

void KorbaneDevice::Send(std::vector<std::uint8_t> message, TimePoint start) {
    // The wire carries one message at a time: a message waits for the one before it.
    if (!outgoing_.empty() && pacing_ == Pacing::WireRate) {
        const Outgoing& last = outgoing_.back();
        // At 320 µs a byte, a 10-byte message starting at 0 holds the next one back until 3200 µs.
        start = std::max(start, DueOfByte(last, last.bytes.size() - 1));
    }
    // Messages go out in the order they were made, even when one waits longer.
    if (!outgoing_.empty())
        start = std::max(start, outgoing_.back().start);
    // With immediate pacing, an answer made 10 ms after a Connect with a 100 ms delay also starts
    // at 100 ms, behind the announcement.
    outgoing_.push_back({std::move(message), start});
}

KorbaneDevice::TimePoint KorbaneDevice::DueOfByte(const Outgoing& message,
                                                  std::size_t index) const {
    if (pacing_ == Pacing::Immediate)
        return message.start;
    // A byte is out once its ten bits have passed.
    return message.start + WireTime(index + 1);
}

void KorbaneDevice::Pump(TimePoint now) {
    while (!outgoing_.empty()) {
        Outgoing& message = outgoing_.front();
        std::size_t due = message.sent;
        while (due < message.bytes.size() && DueOfByte(message, due) <= now)
            ++due;
        if (due > message.sent) {
            // The span points into the queued message, which is popped once complete, so the sink
            // must copy what it wants to keep.
            const std::span<const std::uint8_t> piece(message.bytes.data() + message.sent,
                                                      due - message.sent);
            // Advanced before the sink runs, so bytes are not handed over twice if it throws.
            message.sent = due;
            if (sink_)
                sink_(piece);
        }
        // Later messages never start before this one, so nothing behind it can go out yet.
        if (message.sent < message.bytes.size())
            return;
        outgoing_.pop_front();
    }
}

std::optional<KorbaneDevice::TimePoint> KorbaneDevice::NextDue() const {
    if (outgoing_.empty())
        return std::nullopt;
    const Outgoing& message = outgoing_.front();
    // Pump pops a message once its last byte is out, so between calls the index is that of a byte
    // still waiting.
    return DueOfByte(message, message.sent);
}

} // namespace velcadi::midi::emulated
