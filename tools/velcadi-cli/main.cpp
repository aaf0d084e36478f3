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
    TInterruptWatch Watch;

    const std::vector<std::string> Args(argv + 1, argv + argc);
    const auto Parsed = ParseArguments(Args);
    if (const auto* Error = std::get_if<TUsageError>(&Parsed)) {
        std::cerr << "velcadi-cli: " << Error->Message << "\n"
                  << "Try 'velcadi-cli --help' for more.\n";
        return static_cast<int>(TExitCode::Usage);
    }
    try {
        return RunCommand(std::get<TCliOptions>(Parsed), Watch);
    } catch (const std::exception& E) {
        std::cerr << "velcadi-cli: " << E.what() << '\n';
        return static_cast<int>(TExitCode::Failure);
    }
}
