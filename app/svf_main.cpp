// selvor-svf: converts an SVF file into an XSVF file that selvor plays.
#include "app/svf.h"
#include "selvor_version.h"

int main(int argc, char** argv) { return run_svf(argc, argv, SELVOR_PROJECT_VERSION); }
