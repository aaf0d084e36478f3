/*
 * Hashes a byte span in one call, with all working state on the stack, so concurrent calls share
 * nothing but constants. Sha256 runs Compress over the full 64-byte blocks in place, then over a
 * padded copy of what is left, and writes the eight state words out as the digest. The blocks must
 * go in message order, since each one starts from the state the previous one left. Sha256Hex only
 * turns that digest into text.
 */
#include "app/Sha256.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::size_t BlockBytes = 64;
constexpr std::size_t LengthBytes = 8; // the message's length in bits, last in the padding
constexpr std::uint8_t PaddingStart = 0x80;
constexpr int WordsPerBlock = 16;
constexpr int Rounds = 64;
constexpr int BitsPerByte = 8;

constexpr std::array<std::uint32_t, Rounds> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Folds one block into state; block must have 64 readable bytes. Sums wrap modulo 2^32, which the
// algorithm relies on, so the words must stay unsigned 32-bit.
void Compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, Rounds> w{};
    for (int i = 0; i < WordsPerBlock; ++i) {
        const std::uint8_t* word = block + 4 * i;
        // Built byte by byte, most significant first, so the result does not depend on the host's
        // byte order or on the block's alignment.
        w[i] = (std::uint32_t{word[0]} << 24) | (std::uint32_t{word[1]} << 16) |
               (std::uint32_t{word[2]} << 8) | std::uint32_t{word[3]};
    }
    for (int i = WordsPerBlock; i < Rounds; ++i) {
        const std::uint32_t s0 =
            std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies: state keeps its old values until the sums after the rounds.
    auto [a, b, c, d, e, f, g, h] = state;
    for (int i = 0; i < Rounds; ++i) {
        const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choose + RoundConstants[i] + w[i];
        const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // Shifted from h down to a, so each value is read before it is overwritten; e needs the
        // old d.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] += add[i];
}

} // namespace

std::array<std::uint8_t, Sha256Bytes> Sha256(std::span<const char> data) {
    std::array<std::uint32_t, 8> state = InitialState;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Rounded down to full blocks: 130 bytes give 128, leaving 2 for the tail.
    std::size_t whole = data.size() / BlockBytes * BlockBytes;
    for (std::size_t at = 0; at < whole; at += BlockBytes)
        Compress(state, bytes + at);

    // The rest, 0x80, zeros, and the length in bits: one block or two.
    std::array<std::uint8_t, 2 * BlockBytes> tail{};
    const std::size_t rest = data.size() - whole;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (rest > 0)
        std::memcpy(tail.data(), bytes + whole, rest);
    tail[rest] = PaddingStart;
    // With 55 bytes left, 55 + 1 + 8 = 64 still fits one block; with 56 it takes two.
    const std::size_t tailBytes =
        rest + 1 + LengthBytes <= BlockBytes ? BlockBytes : 2 * BlockBytes;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * BitsPerByte;
    // Big-endian, lowest byte last: a 3-byte message has 24 bits, so tail[63] becomes 0x18.
    for (std::size_t i = 0; i < LengthBytes; ++i)
        tail[tailBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (BitsPerByte * i));
    for (std::size_t at = 0; at < tailBytes; at += BlockBytes)
        Compress(state, tail.data() + at);

    std::array<std::uint8_t, Sha256Bytes> digest{};
    for (std::size_t i = 0; i < state.size(); ++i) {
        // Each word goes out most significant byte first: j = 0 shifts by 24, j = 3 by 0.
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (BitsPerByte * (3 - j)));
    }
    return digest;
}

std::string Sha256Hex(std::span<const char> data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : Sha256(data)) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}
