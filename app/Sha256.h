#pragma once

// SHA-256 (FIPS 180-4) of a dump, for the checksum lines a backup keeps
// beside its files in the form `sha256sum -c` reads. Pure; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>

constexpr std::size_t Sha256Bytes = 32;

std::array<std::uint8_t, Sha256Bytes> Sha256(std::span<const char> data);

// The digest as 64 lowercase hex digits.
std::string Sha256Hex(std::span<const char> data);
