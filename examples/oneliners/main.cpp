#include "host/host.h"
#include "oneliners.h"

int main(int argc, char** argv) { return host::runDoorProgram(argc, argv, oneliners::runOneliners); }
