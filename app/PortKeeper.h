#pragma once

// Which port each of the window's port lists keeps while the system's ports
// come and go: the one the user chose, by the name it was listed under; one
// that went while open, waited for under that name and opened again once it
// is listed again; and the rows a list made again selects and reopens.
// Names are the ports' listed names as the system gives them (szPname).
//
// Qt-free and pure: the window asks it what to do and does it (opens, says
// so in the status line, sets the buttons). Window thread, every call.

#include "midi/mmsystem.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// What making one port list again does.
struct TPortRefresh {
    // The open port is no longer listed: it is lost, kept by its name.
    bool lose = false;
    // The row the list selects: the open port's, else the kept name's; -1
    // for none ("None", after the ports).
    int selected = -1;
    // A lost port listed again: its row, to open as the user's choice of it
    // would; -1 when there is none to open.
    int reopen = -1;
};

// One list's kept port.
class TKeptPort {
public:
    // The user chose the port listed as Name (empty for "None", or for a
    // text that names no port), or a lost one was opened again: a port
    // waited for is forgotten.
    void Choose(std::string name);
    // The open port went; Name is how it was listed. It is opened again
    // once it is listed under that name again, until the user chooses.
    void Lose(std::string name);
    bool Lost() const { return lost_; }
    // The name the list keeps: the chosen port's, or the lost one's.
    const std::string& Name() const { return name_; }

    // The list is made again from Names; Open says whether the port is
    // open, OpenRow where its device is listed now (-1: no longer). An open
    // port still listed is kept under the name it is listed by now.
    TPortRefresh Refresh(bool open, int openRow, const std::vector<std::string>& names);

private:
    std::string name_;
    bool lost_ = false;
};

// How many ports one list holds of those the services have (NumDevs and
// TotalDevs of its port): a list of MaxDevices rows leaves the rest out.
struct TListedPorts {
    int listed = 0;
    int total = 0;
    bool LeavesOut() const { return total > listed; }
    bool operator==(const TListedPorts&) const = default;
};

// Both lists' kept ports, the services' change count they were listed at,
// and what the window has said of the ports they leave out.
class TPortKeeper {
public:
    TKeptPort& Output() { return output_; }
    TKeptPort& Input() { return input_; }
    // Changes is midiGetDeviceChanges() read just before the lists are made:
    // a change meanwhile leaves them behind, and they are made again.
    void Listed(DWORD changes) { listedAt_ = changes; }
    bool Behind(DWORD changes) const { return changes != listedAt_; }

    // The lists were made again holding Output and Input. True when one of
    // them leaves ports out and the window has not said so of these counts
    // since the lists last held every port; it says so, then LeftOutSaid.
    bool LeftOutNews(TListedPorts output, TListedPorts input);
    void LeftOutSaid(TListedPorts output, TListedPorts input);

private:
    TKeptPort output_;
    TKeptPort input_;
    DWORD listedAt_ = 0;
    std::optional<std::pair<TListedPorts, TListedPorts>> leftOutSaid_;
};
