#include "frontend/host.h"
#include "oneliners.h"

int main(int argc, char** argv) { return frontend::runDoorProgram(argc, argv, oneliners::runOneliners); }
