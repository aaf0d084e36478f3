#pragma once

#include "midi/components/ShownName.h"

// Main thread: whether standard error is a terminal that shows the progress
// line as it is drawn (redrawn in place with a carriage return and an erase
// to the end of the line). False for a file or a pipe.
bool StandardErrorIsTerminal();

// Main thread: who reads the port names written to standard output or
// standard error (see ShownName): a program, when it is a file or a pipe;
// people, on a terminal, whose characters are UTF-8 or not as the user's
// locale (on Windows, the console's output code page) says.
velcadi::midi::NameView StandardOutputView();
velcadi::midi::NameView StandardErrorView();
