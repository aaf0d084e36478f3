/*
 * Checks how MIDI bytes become ALSA sequencer events and come back: cutting a long dump into
 * chunks, wrapping bytes in an event, and decoding events into bytes. What MakeSysexEvent and
 * MakeShortEvent build is fed straight to an EventDecoder, so the round trip needs no open
 * sequencer. One decoder serves a whole loop, so state left over from one event would show in the
 * next, while the output vector is fresh for each event.
 */
#include "midi/backends/alsa/AlsaEvents.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velcadi::midi::alsa;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(PlanChunks, LargestDumpGoesInOrderedPiecesOfAtMostTheChunk) {
    const auto chunks = PlanChunks(32999, 256);
    ASSERT_EQ(chunks.size(), 129u);
    // The sum of the lengths so far. Requiring every offset to equal it rules out gaps, overlaps
    // and pieces out of order.
    std::size_t next = 0;
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.offset, next);
        EXPECT_GT(chunk.length, 0u);
        EXPECT_LE(chunk.length, 256u);
        next += chunk.length;
    }
    EXPECT_EQ(next, 32999u);
    // 128 full chunks carry 32768 bytes, which leaves 231 for the last.
    EXPECT_EQ(chunks.back().length, 32999u - 128 * 256);

    // At the boundaries, no bytes give no chunk rather than an empty one, 256 bytes fill exactly
    // one, and the 257th byte gets a chunk to itself.
    EXPECT_TRUE(PlanChunks(0, 256).empty());
    ASSERT_EQ(PlanChunks(256, 256).size(), 1u);
    ASSERT_EQ(PlanChunks(257, 256).size(), 2u);
    EXPECT_EQ(PlanChunks(257, 256)[1].length, 1u);
}

// A head, a piece from the middle and an end go out as they are: no F0 or F7
// is added and nothing is held back.
TEST(MakeSysexEvent, CarriesTheBytesExactly) {
    auto decoder = EventDecoder::Make();
    ASSERT_TRUE(decoder.has_value());
    // The first block leaves a SysEx message open and the second is data bytes alone, so a decoder
    // that waited for F7 would return too little.
    const std::vector<Bytes> blocks = {
        {0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02}, {0x01, 0x02, 0x03}, {0x7F, 0x00, 0xF7}, {0xF7}};
    for (const auto& block : blocks) {
        const snd_seq_event_t event = MakeSysexEvent(block);
        EXPECT_EQ(event.type, SND_SEQ_EVENT_SYSEX);
        EXPECT_EQ(event.flags & SND_SEQ_EVENT_LENGTH_MASK, SND_SEQ_EVENT_LENGTH_VARIABLE);
        EXPECT_EQ(event.queue, SND_SEQ_QUEUE_DIRECT);
        // The length must match before memcmp reads block.size() bytes through ext.ptr, so a
        // mismatch ends the test here.
        ASSERT_EQ(event.data.ext.len, block.size());
        EXPECT_EQ(0, std::memcmp(event.data.ext.ptr, block.data(), block.size()));

        Bytes decoded;
        decoder->Append(event, decoded);
        EXPECT_EQ(decoded, block);
    }
}

// Every short message survives the trip to an event and back unchanged, and
// each one comes back with its status byte, also after one of the same status.
TEST(ShortEvents, RoundTripEveryKindOfShortMessage) {
    const std::vector<Bytes> messages = {
        {0x90, 0x3C, 0x64},
        {0x90, 0x3E, 0x64},
        {0x9F, 0x00, 0x00},
        {0x81, 0x3C, 0x40},
        {0xA2, 0x10, 0x7F},
        {0xB3, 0x07, 0x65},
        {0xB3, 0x0A, 0x40},
        {0xC4, 0x05},
        {0xD5, 0x33},
        {0xE6, 0x00, 0x40},
        {0xE6, 0x00, 0x00},
        {0xE6, 0x7F, 0x7F},
        {0xF1, 0x23},
        {0xF2, 0x01, 0x7F},
        {0xF3, 0x09},
        {0xF6},
        {0xF8},
        {0xFA},
        {0xFB},
        {0xFC},
        {0xFE},
        {0xFF},
    };
    // Neighbours with equal status, such as the two 0x90 messages, would lose the second status
    // byte if this shared decoder used running status.
    auto decoder = EventDecoder::Make();
    ASSERT_TRUE(decoder.has_value());
    for (const auto& message : messages) {
        const auto event = MakeShortEvent(message);
        ASSERT_TRUE(event.has_value()) << int(message[0]);
        Bytes decoded;
        decoder->Append(*event, decoded);
        EXPECT_EQ(decoded, message) << int(message[0]);
    }
    // Pitch bend is sent as two 7-bit halves, low half first: 0x00 and 0x40 make 0x40 * 128 =
    // 8192, the centre, which the event stores as 0.
    const auto centre = MakeShortEvent(Bytes{0xE0, 0x00, 0x40});
    EXPECT_EQ(centre->type, SND_SEQ_EVENT_PITCHBEND);
    EXPECT_EQ(centre->data.control.value, 0);
}

// A message must begin with its status byte: one that leans on the status of
// the message before it is refused like any other malformed one.
TEST(ShortEvents, MalformedMessagesAndMissingStatusAreRefused) {
    // A valid note-on goes first: if its status were remembered, {0x3E, 0x50} below would pass as
    // a second note.
    ASSERT_TRUE(MakeShortEvent(Bytes{0x92, 0x3C, 0x64}));
    const std::vector<Bytes> malformed = {
        {},           {0x3C}, {0x3E, 0x50}, {0x90, 0x3C}, {0x90, 0x80, 0x01},
        {0xF0, 0x01}, {0xF7}, {0xF9},       {0xFD}};
    for (const auto& message : malformed) {
        EXPECT_FALSE(MakeShortEvent(message)) << message.size();
    }
}

TEST(EventDecoder, ExpandsCombinedControllersAndSkipsNonMidiEvents) {
    auto decoder = EventDecoder::Make();
    ASSERT_TRUE(decoder.has_value());
    struct Case {
        snd_seq_event_type_t type;
        unsigned param;
        int value;
        Bytes expected;
    };
    // Values split into 7-bit halves: 0x1234 is 0x24 * 128 + 0x34, sent on controller 7 and its
    // low partner 7 + 32 = 0x27. The high half is repeated for 0x1235 although it has not changed.
    // Controller 70 has no partner and stays one message. Parameter numbers split the same way and
    // go out before their value, so 0x0304 follows as 6 and 4.
    const std::vector<Case> cases = {
        {SND_SEQ_EVENT_CONTROL14, 7, 0x1234, {0xB1, 0x07, 0x24, 0xB1, 0x27, 0x34}},
        {SND_SEQ_EVENT_CONTROL14, 7, 0x1235, {0xB1, 0x07, 0x24, 0xB1, 0x27, 0x35}},
        {SND_SEQ_EVENT_CONTROL14, 70, 0x45, {0xB1, 70, 0x45}},
        {SND_SEQ_EVENT_NONREGPARAM,
         0x0102,
         0x0304,
         {0xB1, 99, 0x02, 0xB1, 98, 0x02, 0xB1, 6, 0x06, 0xB1, 38, 0x04}},
        {SND_SEQ_EVENT_REGPARAM,
         0x0001,
         0x0100,
         {0xB1, 101, 0x00, 0xB1, 100, 0x01, 0xB1, 6, 0x02, 0xB1, 38, 0x00}},
    };
    for (const auto& c : cases) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = c.type;
        event.data.control = {};
        event.data.control.channel = 1;
        event.data.control.param = c.param;
        event.data.control.value = c.value;
        Bytes bytes;
        decoder->Append(event, bytes);
        EXPECT_EQ(bytes, c.expected) << int(c.type) << ' ' << c.param;
    }

    for (const auto type : {SND_SEQ_EVENT_PORT_START, SND_SEQ_EVENT_CLIENT_EXIT,
                            SND_SEQ_EVENT_PORT_SUBSCRIBED, SND_SEQ_EVENT_ECHO}) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = static_cast<snd_seq_event_type_t>(type);
        Bytes bytes;
        decoder->Append(event, bytes);
        EXPECT_TRUE(bytes.empty()) << int(type);
    }
}

} // namespace
