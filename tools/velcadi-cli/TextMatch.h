#pragma once

// Case-insensitive comparisons of ASCII text, for port and model names.

#include <string_view>

bool EqualsIgnoringCase(std::string_view A, std::string_view B);
// Whether Part occurs in Text, ignoring case.
bool ContainsIgnoringCase(std::string_view Text, std::string_view Part);
