#include "app/PortKeeper.h"

#include <algorithm>

namespace {

// The row of Names that reads Name; -1 for none, and for no name (a port
// whose name could not be had is never found by name).
int RowNamed(const std::vector<std::string>& names, const std::string& name) {
    if (name.empty())
        return -1;
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

} // namespace

void TKeptPort::Choose(std::string name) {
    name_ = std::move(name);
    lost_ = false;
}

void TKeptPort::Lose(std::string name) {
    name_ = std::move(name);
    lost_ = true;
}

TPortRefresh TKeptPort::Refresh(bool open, int openRow, const std::vector<std::string>& names) {
    TPortRefresh refresh;
    // An open port is kept by its device, wherever it is listed now; one no
    // longer listed has gone, whatever its device says.
    if (open && openRow >= 0 && static_cast<std::size_t>(openRow) < names.size()) {
        name_ = names[static_cast<std::size_t>(openRow)];
        refresh.selected = openRow;
        return refresh;
    }
    refresh.lose = open;
    const int named = RowNamed(names, name_);
    refresh.selected = named;
    // Only a lost port comes back by itself; a chosen one that would not
    // open stays selected until the user chooses again.
    if (lost_ || refresh.lose)
        refresh.reopen = named;
    return refresh;
}

bool TPortKeeper::LeftOutNews(TListedPorts output, TListedPorts input) {
    if (!output.LeavesOut() && !input.LeavesOut()) {
        leftOutSaid_.reset(); // the next that leaves ports out is news again
        return false;
    }
    return leftOutSaid_ != std::pair(output, input);
}

void TPortKeeper::LeftOutSaid(TListedPorts output, TListedPorts input) {
    leftOutSaid_ = std::pair(output, input);
}
