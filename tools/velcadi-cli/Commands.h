#pragma once

// The commands of velcadi-cli. Each returns the process's exit status and
// writes its one-line reasons for a failure to standard error.

#include "tools/velcadi-cli/Arguments.h"
#include "tools/velcadi-cli/InterruptWatch.h"

int RunCommand(const TCliOptions& options, TInterruptWatch& watch);
