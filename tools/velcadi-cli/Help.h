#pragma once

#include <string_view>

// What `velcadi-cli --help` prints: the commands, their options and every exit code.
std::string_view HelpText();
