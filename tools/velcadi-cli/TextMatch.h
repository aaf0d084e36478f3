#pragma once

// Case-insensitive comparisons of ASCII text, for port and model names.

#include <string_view>

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Whether Part occurs in Text, ignoring case.
bool ContainsIgnoringCase(std::string_view text, std::string_view part);
