#pragma once

#include <string_view>

#include <string>

// What `velcadi-cli --help` prints: the commands, their options and every exit code.
std::string_view HelpText();

// What `velcadi-cli --version` prints: one line with the program and its release.
std::string VersionText();
