// velcadi-cli: the dumps of Korbane devices from the command line, through
// the same ports, timer, capture and file code as the window.

#include "tools/velcadi-cli/Arguments.h"
#include "tools/velcadi-cli/Commands.h"
#include "tools/velcadi-cli/ExitCodes.h"
#include "tools/velcadi-cli/InterruptWatch.h"

#include <exception>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char** argv) {
    // First: every thread started later inherits its blocked signals.
    TInterruptWatch watch;

    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = ParseArguments(args);
    if (const auto* error = std::get_if<TUsageError>(&parsed)) {
        std::cerr << "velcadi-cli: " << error->message << "\n"
                  << "Try 'velcadi-cli --help' for more.\n";
        return static_cast<int>(TExitCode::Usage);
    }
    try {
        return RunCommand(std::get<TCliOptions>(parsed), watch);
    } catch (const std::exception& e) {
        std::cerr << "velcadi-cli: " << e.what() << '\n';
        return static_cast<int>(TExitCode::Failure);
    }
}
