/*
 * Drives an emulated MIDI device by hand: bytes go in with a time attached, Pump lets out whatever
 * is due at the time it is given, and a callback gathers that output for comparison. Time is a
 * value the tests pass along, so delays and wire pacing are checked without sleeping. Each case
 * works on a Bench of its own, so no stored dump or half-read message reaches the next.
 */
#include "midi/backends/emulated/KorbaneDevice.h"
#include "midi/KorbaneMessages.h"
#include "midi/MidiWire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace {

namespace k = velcadi::korbane;
using velcadi::midi::WireTime;
using velcadi::midi::emulated::KorbaneDevice;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A device on a hand-driven clock that collects what it puts out.
struct Bench {
    explicit Bench(KorbaneDevice::Options options = {})
        : device(options, [this](std::span<const std::uint8_t> bytes) {
              out.insert(out.end(), bytes.begin(), bytes.end());
              ++pieces;
          }) {}

    void Receive(const Bytes& bytes) { device.Receive(bytes, now); }
    // Returns only what this request brings out. Receive and Pump share one instant, which suits a
    // device that answers at once; at the wire rate no byte would be due yet.
    Bytes Answer(const Bytes& request) {
        out.clear();
        Receive(request);
        device.Pump(now);
        return out;
    }

    KorbaneDevice::TimePoint now = KorbaneDevice::TimePoint{} + 1h;
    Bytes out;
    int pieces = 0;
    // Declared last, so the buffer its callback writes to is built before it and outlives it.
    KorbaneDevice device;
};

Bytes Request(std::uint8_t model) {
    const auto message = k::ShortMessage(model, k::CommandDumpRequest);
    return {message.begin(), message.end()};
}

// Six header bytes, fill as data, an end byte. The length must be at least 7, which leaves no data
// at all; anything shorter has no room for the header and its end.
Bytes DumpOfLength(std::uint8_t model, std::size_t length, std::uint8_t fill) {
    Bytes dump(length, fill);
    std::copy_n(Bytes{k::SysExStart, 0x00, 0x00, 0x7E, model, k::CommandDump}.begin(), 6,
                dump.begin());
    dump.back() = k::SysExEnd;
    return dump;
}

class KorbaneDumpRequest : public testing::TestWithParam<std::uint8_t> {};

TEST_P(KorbaneDumpRequest, AnswersWithTheDumpOfTheRequestedModel) {
    const std::uint8_t model = GetParam();
    Bench bench;
    const Bytes dump = bench.Answer(Request(model));

    ASSERT_EQ(dump.size(), k::DumpLength);
    EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 6), (Bytes{0xF0, 0x00, 0x00, 0x7E, model, 0x02}));
    EXPECT_EQ(dump.back(), 0xF7);
    const Bytes data(dump.begin() + 6, dump.end() - 1);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b < 0x80; }));
    EXPECT_GT(std::set<std::uint8_t>(data.begin(), data.end()).size(), 1u);
    EXPECT_NE(dump, KorbaneDevice::FactoryDump(model == k::ModelArvane ? k::ModelBelmic
                                                                       : k::ModelArvane));
}

INSTANTIATE_TEST_SUITE_P(EveryModel, KorbaneDumpRequest,
                         testing::Values(k::ModelArvane, k::ModelBelmic, k::ModelCorsim,
                                         k::ModelDalvex));

TEST(KorbaneDevice, KeepsADumpItIsSentAndAnswersWithIt) {
    for (const std::size_t length : {std::size_t{7}, std::size_t{100}, k::MaxDumpLength}) {
        SCOPED_TRACE(length);
        Bench bench;
        const Bytes sent = DumpOfLength(k::ModelCorsim, length, 0x2A);
        // In pieces, with a clock byte inside, as a real port delivers it.
        bench.Receive(Bytes(sent.begin(), sent.begin() + 3));
        bench.Receive(Bytes{0xF8});
        bench.Receive(Bytes(sent.begin() + 3, sent.end()));
        EXPECT_EQ(bench.Answer(Request(k::ModelCorsim)), sent);
        // Dumps are kept per model: storing one for Corsim leaves Dalvex with its factory dump.
        EXPECT_EQ(bench.Answer(Request(k::ModelDalvex)),
                  KorbaneDevice::FactoryDump(k::ModelDalvex));
    }
}

// A faulty device keeps a dump with one data byte changed, and only where
// the dump has a data byte to change.
TEST(KorbaneDevice, AFaultyDeviceKeepsTheDumpWithOneByteChanged) {
    for (const std::size_t offset : {std::size_t{6}, std::size_t{50}, std::size_t{99}}) {
        SCOPED_TRACE(offset);
        Bench bench({.model = k::ModelCorsim, .changeStoredByte = offset});
        const Bytes sent = DumpOfLength(k::ModelCorsim, 100, 0x2A);
        bench.Receive(sent);
        Bytes kept = sent;
        // Index 6 is the first data byte and 98 the last of these 100. Offset 50 turns 0x2A into
        // 0x2B; for 99, the end byte, 99 + 1 is not below 100 and nothing changes.
        if (offset + 1 < sent.size())
            kept[offset] ^= 0x01;
        EXPECT_EQ(bench.Answer(Request(k::ModelCorsim)), kept);
        EXPECT_EQ(kept.back(), 0xF7) << "its end stays";
    }
}

TEST(KorbaneDevice, IgnoresWhatIsNotARequestOrAFittingDump) {
    const std::vector<Bytes> ignored{
        DumpOfLength(k::ModelBelmic, k::MaxDumpLength + 1, 0x2A), // too long to keep
        {0xF0, 0x00, 0x00, 0x7E, 0x41, 0x01, 0xF7},               // no such model
        {0xF0, 0x00, 0x01, 0x7E, 0x43, 0x01, 0xF7},               // another family
        {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x01, 0x00, 0xF7},         // a request has no data
        {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x90, 0x01, 0xF7},         // cut off by a note
    };
    for (const Bytes& message : ignored) {
        Bench bench;
        EXPECT_TRUE(bench.Answer(message).empty());
        // A good request right afterwards shows that nothing replaced the factory dump and that
        // the reader has recovered, even from the message cut off by a note.
        EXPECT_EQ(bench.Answer(Request(k::ModelBelmic)),
                  KorbaneDevice::FactoryDump(k::ModelBelmic));
    }
}

TEST(KorbaneDevice, AtTheWireRateABytesIsOutEvery320Microseconds) {
    Bench bench({.model = k::ModelBelmic, .pacing = KorbaneDevice::Pacing::WireRate});
    const auto start = bench.now;
    bench.Receive(Request(k::ModelBelmic));

    // Pacing counts from the time given to Receive. At 320 microseconds a byte the hundredth is
    // due after 32 ms, so one nanosecond earlier 99 are out.
    bench.device.Pump(start + WireTime(100) - 1ns);
    EXPECT_EQ(bench.out.size(), 99u);
    EXPECT_EQ(bench.device.NextDue(), start + WireTime(100));
    bench.device.Pump(start + WireTime(100));
    EXPECT_EQ(bench.out.size(), 100u);

    bench.device.Pump(start + WireTime(k::DumpLength));
    EXPECT_EQ(bench.out, KorbaneDevice::FactoryDump(k::ModelBelmic));
    EXPECT_FALSE(bench.device.NextDue());
}

TEST(KorbaneDevice, AnnouncesItselfAfterTheDelayOnceTheHostListens) {
    Bench bench({.model = k::ModelDalvex, .announceDelay = 100ms});
    bench.device.Connect(bench.now);
    // The delay counts from Connect, and its limit is included: silent at 99 ms, sent at 100 ms.
    bench.device.Pump(bench.now + 99ms);
    EXPECT_TRUE(bench.out.empty());
    bench.device.Pump(bench.now + 100ms);
    EXPECT_EQ(bench.out, (Bytes{0xF0, 0x00, 0x00, 0x7E, 0x45, 0x0F, 0xF7}));
}

TEST(KorbaneDevice, SendsItsRequestsOnDemandInOrder) {
    Bench bench({.model = k::ModelArvane});
    bench.device.RequestDump(bench.now);
    bench.device.RequestBankDump(bench.now);
    // One Pump sends both waiting requests, whole and in the order they were made.
    bench.device.Pump(bench.now);
    EXPECT_EQ(bench.out, (Bytes{0xF0, 0x00, 0x00, 0x7E, 0x42, 0x01, 0xF7, //
                                0xF0, 0x00, 0x00, 0x7E, 0x42, 0x08, 0xF7}));
}

} // namespace
