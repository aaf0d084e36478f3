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

#include <string>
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

// Both lists' kept ports, and the services' change count they were listed at.
class TPortKeeper {
public:
    TKeptPort& Output() { return output_; }
    TKeptPort& Input() { return input_; }
    // Changes is midiGetDeviceChanges() read just before the lists are made:
    // a change meanwhile leaves them behind, and they are made again.
    void Listed(DWORD changes) { listedAt_ = changes; }
    bool Behind(DWORD changes) const { return changes != listedAt_; }

private:
    TKeptPort output_;
    TKeptPort input_;
    DWORD listedAt_ = 0;
};
