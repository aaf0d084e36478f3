/*
 * Reports a terminal when isatty answers nonzero for standard error's descriptor.
 */
#include "tools/velcadi-cli/Console.h"

#include <unistd.h>

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}
