#pragma once

// How the dump capture fuzzer reads its input: the SysEx blocks an input port
// hands over, one after the other. The seed writer writes the same form.
//
//   a length byte L, then the block's bytes:
//     L 0 to 128     a block of L bytes, as a port's buffer holds
//     L 129 to 255   a block longer than any buffer: a 16-bit little-endian
//                    length follows, then that many bytes
//   a block is cut short where the input ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velcadi::fuzz {

constexpr std::size_t PortBlockLength = 128;
constexpr std::size_t MaxBlockLength = 0xFFFF;
constexpr std::uint8_t LongBlockMark = 0xFF;

class BlockReader {
public:
    explicit BlockReader(std::span<const std::uint8_t> input) : input_(input) {}

    // Empty at the end of the input.
    std::optional<std::span<const std::uint8_t>> Next() {
        if (input_.empty())
            return std::nullopt;
        std::size_t length = input_[0];
        input_ = input_.subspan(1);
        if (length > PortBlockLength) {
            length = 0;
            for (std::size_t i = 0; i < 2 && !input_.empty(); ++i) {
                length |= std::size_t{input_[0]} << (8 * i);
                input_ = input_.subspan(1);
            }
        }
        length = std::min(length, input_.size());
        const std::span<const std::uint8_t> block = input_.first(length);
        input_ = input_.subspan(length);
        return block;
    }

private:
    std::span<const std::uint8_t> input_;
};

class BlockWriter {
public:
    // One block of any length up to MaxBlockLength.
    BlockWriter& Block(std::span<const std::uint8_t> bytes) {
        const std::size_t length = std::min(bytes.size(), MaxBlockLength);
        if (length <= PortBlockLength) {
            input_.push_back(static_cast<std::uint8_t>(length));
        } else {
            input_.push_back(LongBlockMark);
            input_.push_back(static_cast<std::uint8_t>(length & 0xFF));
            input_.push_back(static_cast<std::uint8_t>(length >> 8));
        }
        input_.insert(input_.end(), bytes.begin(), bytes.begin() + length);
        return *this;
    }

    // `bytes` in blocks of `length`, the last one shorter, as a port hands a message over.
    BlockWriter& Blocks(std::span<const std::uint8_t> bytes, std::size_t length = PortBlockLength) {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), length);
            Block(bytes.first(take));
            bytes = bytes.subspan(take);
        }
        return *this;
    }

    const std::vector<std::uint8_t>& Input() const { return input_; }

private:
    std::vector<std::uint8_t> input_;
};

} // namespace velcadi::fuzz
