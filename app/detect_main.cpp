// selvor-detect: reads the JTAG chain behind the FTDI adapter that selvor would open.
#include "app/detect.h"
#include "selvor_version.h"

int main(int argc, char** argv) { return run_detect(argc, argv, SELVOR_PROJECT_VERSION); }
