#include "pc/host_status.h"

namespace pc {
namespace {

std::string waiting;
std::vector<std::string> messages;
DoorEnd ended = DoorEnd::running;

}  // namespace

void setLineWaiting(std::string text) { waiting = std::move(text); }

const std::string& lineWaiting() { return waiting; }

void noteLocalMessage(std::string_view text) { messages.emplace_back(text); }

const std::vector<std::string>& localMessages() { return messages; }

void noteDoorEnd(DoorEnd how) {
    if (ended == DoorEnd::running) ended = how;
}

DoorEnd doorEnd() { return ended; }

void resetHostStatus() {
    waiting.clear();
    messages.clear();
    ended = DoorEnd::running;
}

}  // namespace pc
