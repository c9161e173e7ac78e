// What the host side is told about the run that the PC's own screen cannot
// tell it: a line still waiting for its caller, messages the door shows on
// the local screen only, who the door ran for, whether the sysop status
// line is on the screen, the file behind a run-time error, and how the door
// ended. Nothing here changes what the program does;
// the host side reports it (stderr, the end-of-door line, viewers).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Empty when no line waits; otherwise what it waits on, for the sysop.
void setLineWaiting(std::string text);
const std::string& lineWaiting();

// When the caller's time began, for the end-of-door line: the program's
// start, or the moment a line that rang was answered.
void noteCallStart();
std::chrono::steady_clock::time_point callStart();

// A message shown on the local console only (code page 437).
void noteLocalMessage(std::string_view text);
const std::vector<std::string>& localMessages();

// The node once the door has taken its number (0 before), the caller's
// handle from the caller record (code page 437; empty before it is read), and
// the serial port CONFIG asks for (0 before the door opens one).
void noteNode(int node);
int doorNode();
void noteCaller(std::string_view handle);
const std::string& callerHandle();
void notePortWanted(int comNumber);
int portWanted();

// Characters a caller sent faster than the line takes them, past what the
// line holds for the UART: lost as a real line's overrun loses them.
void noteCallerBytesLost(std::uint64_t count);
std::uint64_t callerBytesLost();

// The door's start-up is done and the call begins; `lineSpeed` is the
// caller's bit rate, 0 in a local session. The host's start line is
// told through `report`.
void noteDoorStarted(std::int32_t lineSpeed);
void onDoorStarted(void (*report)(std::int32_t lineSpeed));

// Whether screen rows 1 and 2 hold the whole sysop status line: from when it
// has been drawn whole until it is cleared. Only then do they tell who is on
// the node; otherwise the door's window, and whatever a caller typed, may
// reach them.
void noteStatusLine(bool shown);
bool statusLineShown();

// A capture the door was asked for could not be kept whole (it could not be
// opened, or a write or its close failed): the call went on without it, and
// its end is a failure the exit code shows.
void noteCaptureFailed();
bool captureFailed();

// What a file operation behind a run-time error was, for the host: the DOS
// path, the host path it maps to (empty when it maps to none), and the
// system's reason (an errno value, or 0 with `detail` saying what was wrong).
enum class FileAction { find, read, readWrite, create, append, write, replace, readRecord, readNumber, lock };
struct FileFailure {
    std::string dosPath, hostPath;
    FileAction action = FileAction::find;
    int error = 0;
    std::string detail;
};
void noteFileFailure(FileFailure failure);
const FileFailure* fileFailure();  // null when none

enum class DoorEnd {
    running,         // not ended yet, or ended in a way nobody noted
    normal,          // the application finished its work
    carrierLost,
    timeUsedUp,
    idle,
    exitKey,         // the sysop's Alt-X or Alt-H
    startupFailure,  // one of the start-up messages
    fileMissing,     // a file of the door's own is missing (the application's "File Not Found")
    runtimeError,    // the run-time error report; the exit code is its number
    systemFailure,   // the system refused what the door needs (systemFailure() says what)
};
// The first end noted wins: a shutdown that starts for one reason keeps it;
// only a run-time error takes over, and a lost carrier (found at shutdown)
// takes over any other end.
void noteDoorEnd(DoorEnd how);
DoorEnd doorEnd();
// The system refused what the door needs ("out of memory"): that ends the
// door whatever end was under way.
void noteSystemFailure(std::string what);
const std::string& systemFailure();

void resetHostStatus();

}  // namespace pc
