#pragma once

#include <span>

// The built-in default dump, a Belmic dump of 2055 bytes carried in the
// program's resources. The bytes live as long as the program; reading them
// allocates nothing.
std::span<const char> BuiltInDump();
