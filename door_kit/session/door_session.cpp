/*
 * Holds the one session on the heap; a reset replaces it, ending references door() gave.
 */
#include "door_kit/session/door_session.h"

#include <memory>

namespace session {
namespace {
std::unique_ptr<DoorSession> current = std::make_unique<DoorSession>();
}

DoorSession& door() { return *current; }

void resetDoorSession() { current = std::make_unique<DoorSession>(); }

}  // namespace session
