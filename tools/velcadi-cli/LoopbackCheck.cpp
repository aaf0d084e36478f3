/*
 * Makes the test messages of a loopback self-test and describes what came back of each.
 * LoopbackMessage fills a SysEx with a repeatable pattern, and JudgeLoopback compares the bytes
 * sent with those received, first by content, then by length. Neither keeps any state.
 */
#include "tools/velcadi-cli/LoopbackCheck.h"

#include "app/DumpDiff.h"
#include "midi/KorbaneMessages.h"

#include <algorithm>

namespace {

namespace k = velcadi::korbane;

constexpr char NonCommercialId = 0x7D;
constexpr std::size_t FramingBytes = 4; // F0, 7D, the tag, F7
// The data bytes step through every value below 0x80 as x -> 5x + 3 (mod 128),
// which never gives a value twice in a row.
constexpr unsigned DataStep = 5;
constexpr unsigned DataAdd = 3;
// Data bytes inside a SysEx must stay below 0x80, hence the reduction of tag and values alike.
constexpr unsigned DataValues = 0x80;

std::string Bytes(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace

// Length 7 with tag 1 gives F0 7D 01, the data 8, 43, 90, then F7. A length below 4 still gives
// the four framing bytes.
std::vector<char> LoopbackMessage(std::size_t length, std::uint8_t tag) {
    std::vector<char> message;
    message.reserve(std::max(length, FramingBytes));
    message.push_back(static_cast<char>(k::SysExStart));
    message.push_back(NonCommercialId);
    message.push_back(static_cast<char>(tag % DataValues));
    unsigned value = tag % DataValues;
    while (message.size() + 1 < length) {
        value = (value * DataStep + DataAdd) % DataValues;
        message.push_back(static_cast<char>(value));
    }
    message.push_back(static_cast<char>(k::SysExEnd));
    return message;
}

TLoopbackJudgement JudgeLoopback(std::span<const char> sent, std::span<const char> received) {
    if (std::equal(sent.begin(), sent.end(), received.begin(), received.end()))
        return {true, "exact"};
    if (received.empty())
        return {false, "nothing came back"};
    // Stops at the first difference or at the end of the shorter range, so it never reads past
    // either.
    const auto [inSent, inReceived] =
        std::mismatch(sent.begin(), sent.end(), received.begin(), received.end());
    const auto at = static_cast<std::size_t>(inSent - sent.begin());
    if (received.size() < sent.size()) {
        // All that arrived matches the start of the message, so only its tail is missing;
        // otherwise the gap lies at the first difference.
        if (inReceived == received.end())
            return {false, "cut off after " + std::to_string(received.size()) + " of " +
                               std::to_string(sent.size()) + " bytes"};
        return {false, Bytes(sent.size() - received.size()) + " lost, the first at offset " +
                           std::to_string(at)};
    }
    if (received.size() > sent.size()) {
        const std::size_t more = received.size() - sent.size();
        if (inSent == sent.end())
            return {false, Bytes(more) + " more after its end"};
        return {false,
                Bytes(more) + " doubled or added, the first at offset " + std::to_string(at)};
    }
    // Equal lengths leave only changed bytes, which can be counted position by position.
    const TDumpDiff diff(sent, received);
    return {false, Bytes(diff.Count()) + " changed, the first at offset " + std::to_string(at)};
}
