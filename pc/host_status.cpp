#include "pc/host_status.h"

#include <optional>

namespace pc {
namespace {

std::string waiting;
std::vector<std::string> messages;
int node = 0;
std::string handle;
int comWanted = 0;
std::uint64_t bytesLost = 0;
bool statusShown = false;
bool captureFailedOnce = false;
std::optional<FileFailure> failure;
DoorEnd ended = DoorEnd::running;
std::string refused;
void (*startReport)(std::int32_t) = nullptr;
std::chrono::steady_clock::time_point callBegan = std::chrono::steady_clock::now();

}  // namespace

void setLineWaiting(std::string text) { waiting = std::move(text); }

const std::string& lineWaiting() { return waiting; }

void noteCallStart() { callBegan = std::chrono::steady_clock::now(); }

std::chrono::steady_clock::time_point callStart() { return callBegan; }

void noteLocalMessage(std::string_view text) { messages.emplace_back(text); }

const std::vector<std::string>& localMessages() { return messages; }

void noteNode(int n) { node = n; }

int doorNode() { return node; }

void noteCaller(std::string_view h) { handle = h; }

const std::string& callerHandle() { return handle; }

void notePortWanted(int comNumber) { comWanted = comNumber; }

int portWanted() { return comWanted; }

void noteCallerBytesLost(std::uint64_t count) { bytesLost += count; }

std::uint64_t callerBytesLost() { return bytesLost; }

void noteDoorStarted(std::int32_t lineSpeed) {
    if (startReport) startReport(lineSpeed);
}

void onDoorStarted(void (*report)(std::int32_t lineSpeed)) { startReport = report; }

void noteStatusLine(bool shown) { statusShown = shown; }

bool statusLineShown() { return statusShown; }

void noteCaptureFailed() { captureFailedOnce = true; }

bool captureFailed() { return captureFailedOnce; }

void noteFileFailure(FileFailure f) { failure = std::move(f); }

const FileFailure* fileFailure() { return failure ? &*failure : nullptr; }

void noteDoorEnd(DoorEnd how) {
    // A run-time error ends the program whatever end was under way; a
    // carrier found lost at shutdown is how the call ended, whatever ended it.
    if (ended == DoorEnd::running || how == DoorEnd::runtimeError ||
        (how == DoorEnd::carrierLost && ended != DoorEnd::runtimeError && ended != DoorEnd::systemFailure))
        ended = how;
}

void noteSystemFailure(std::string what) {
    refused = std::move(what);
    ended = DoorEnd::systemFailure;
}

const std::string& systemFailure() { return refused; }

DoorEnd doorEnd() { return ended; }

void resetHostStatus() {
    waiting.clear();
    messages.clear();
    node = 0;
    handle.clear();
    comWanted = 0;
    bytesLost = 0;
    statusShown = false;
    captureFailedOnce = false;
    failure.reset();
    ended = DoorEnd::running;
    refused.clear();
    callBegan = std::chrono::steady_clock::now();
}

}  // namespace pc
