#pragma once

// The SysEx messages of the Korbane family on the MIDI wire:
//   F0, family 00 00 7E, model byte, command byte, data bytes below 0x80, F7.
// The one home of the device protocol: the window (app/DeviceModel.h,
// app/DumpBuffers.h), the command line, the emulated device and the tests
// take its bytes, positions, lengths and model names from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velcadi::korbane {

constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
constexpr std::array<std::uint8_t, 3> FamilyId{0x00, 0x00, 0x7E};

// A model's byte is ModelBase plus its row in the model list.
constexpr std::uint8_t ModelBase = 0x42;
constexpr std::uint8_t ModelArvane = 0x42;
constexpr std::uint8_t ModelBelmic = 0x43;
constexpr std::uint8_t ModelCorsim = 0x44;
constexpr std::uint8_t ModelDalvex = 0x45;
constexpr std::size_t ModelCount = 4;
// The models' names, by row: ModelBase + row is the model's byte.
constexpr std::array<std::string_view, ModelCount> ModelNames = {"Arvane", "Belmic", "Corsim",
                                                                 "Dalvex"};

constexpr std::uint8_t CommandDumpRequest = 0x01;
constexpr std::uint8_t CommandDump = 0x02;
constexpr std::uint8_t CommandBankDumpRequest = 0x08;
constexpr std::uint8_t CommandDetected = 0x0F;

// Byte positions in a message.
constexpr std::size_t ModelOffset = 4;
constexpr std::size_t CommandOffset = 5;
constexpr std::size_t HeaderLength = 6; // F0, family, model, command

// A message without data: F0 00 00 7E m c F7.
constexpr std::size_t CommandMessageLength = HeaderLength + 1;

// A device's own dump: header, 2048 data bytes, F7.
constexpr std::size_t DumpDataLength = 2048;
constexpr std::size_t DumpLength = HeaderLength + DumpDataLength + 1;

// The longest dump a device or the window keeps (one byte short of a dump buffer).
constexpr std::size_t MaxDumpLength = 32999;

constexpr bool IsModel(std::uint8_t model) {
    return model >= ModelBase && model < ModelBase + ModelCount;
}

// F0 00 00 7E model command F7.
constexpr std::array<std::uint8_t, CommandMessageLength> ShortMessage(std::uint8_t model,
                                                                      std::uint8_t command) {
    return {SysExStart, FamilyId[0], FamilyId[1], FamilyId[2], model, command, SysExEnd};
}

} // namespace velcadi::korbane
