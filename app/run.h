// The run driver: the command line, the order of a run, the verdict and the
// exit status. Both programs call it.
#pragma once

// Plays the XSVF file named by the one argument after the program name.
// Returns the exit status: 0 when the file was played to a verdict, success
// or error; 3 for a wrong argument count, a file that cannot be opened, or an
// adapter that cannot be opened. A failed transfer ends the process in
// link_fail with exit status 3 and does not return.
int run_selvor(int argc, const char* const* argv);
