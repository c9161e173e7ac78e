// The caller's line as the BBS hands it over, seen from the host side:
// which descriptors reach the caller, whether standard error is one of them
// (the host's log never goes to the caller), and the one line a caller gets
// when the door cannot start on a line that is already open.
#pragma once
#include <map>

#include "pc/lines/line_setting.h"

namespace host {

class CallersLine {
public:
    // Under --drop-file the caller is on standard input and output unless a
    // socket is named: BBSes that relay their caller put it there, and
    // nobody else reads them. Not when DOOR_CONSOLE=tty gives them to the
    // sysop.
    void takeStdio() { stdio_ = true; }
    // A DOOR_COMn setting: stdio and fd:N are lines the BBS handed over.
    void takeSetting(int com, const pc::LineSetting& setting) { settings_[com] = setting; }

    // Standard error is the same terminal, pipe or socket as the caller's line.
    bool reachesStderr() const;
    // "The door could not start" for the caller, where the line the door
    // would have talked on is open; `com` is the port the door asked for, 0
    // when it never read its configuration.
    void tellDoorCannotStart(int com) const;

private:
    int lineOut(int com) const;

    bool stdio_ = false;
    std::map<int, pc::LineSetting> settings_;
};

}  // namespace host
