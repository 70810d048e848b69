// selvor: plays an XSVF file into the JTAG chain of an FTDI adapter.
#include "app/run.h"

int main(int argc, char** argv) { return run_selvor(argc, argv); }
