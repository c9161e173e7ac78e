#include "frontend/host.h"
#include "status_door/status_door.h"

int main(int argc, char** argv) { return frontend::runDoorProgram(argc, argv, statusdoor::runStatusDoor); }
