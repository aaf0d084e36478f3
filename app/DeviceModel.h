#pragma once

#include "midi/KorbaneMessages.h"

#include <array>
#include <string_view>

// The models of the Korbane family, in the order of the model list on the
// window, and the protocol's positions, by the window's names: the facts
// themselves live in midi/KorbaneMessages.h. A model names itself in every
// device message by one identifier byte: FirstModelIdentifier plus its row.
enum DeviceModel : int {
    Arvane = 0,
    Belmic = 1,
    Corsim = 2,
    Dalvex = 3,
};

constexpr int DeviceModelCount = static_cast<int>(velcadi::korbane::ModelCount);
constexpr std::array<std::string_view, DeviceModelCount> DeviceModelNames =
    velcadi::korbane::ModelNames;

constexpr unsigned char FirstModelIdentifier = velcadi::korbane::ModelBase;

// Byte positions in a device message: F0, 00 00 7E, model, command, data..., F7.
constexpr int ModelByteIndex = static_cast<int>(velcadi::korbane::ModelOffset);
constexpr int CommandByteIndex = static_cast<int>(velcadi::korbane::CommandOffset);

// The identifier byte of a model row, modulo 256 (row -1, no model, gives 0x41).
constexpr unsigned char ModelIdentifier(int row) {
    return static_cast<unsigned char>(FirstModelIdentifier + row);
}

// The model row that an identifier byte names; outside 0 to DeviceModelCount - 1
// when it names none.
constexpr int ModelRow(unsigned char identifier) {
    return static_cast<int>(identifier) - FirstModelIdentifier;
}
