#include "host/host.h"
#include "status_door/status_door.h"

int main(int argc, char** argv) { return host::runDoorProgram(argc, argv, statusdoor::runStatusDoor); }
