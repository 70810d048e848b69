// The run driver: the command line, the order of a run, the verdict and the
// exit status. Both programs call it.
#pragma once

#include <cstdio>

// Plays the XSVF file named by the one argument after the program name.
// Returns the exit status: 0 when the file was played to a verdict, success
// or error; 3 for a wrong argument count, a file that cannot be opened, or an
// adapter that cannot be opened. A failed transfer ends the process in
// link_fail with exit status 3 and does not return.
int run_selvor(int argc, const char* const* argv);

// Opens the XSVF file for run_selvor: a stream of its raw bytes, or nullptr
// with errno set. A directory is refused with EISDIR, as no file of bytes.
std::FILE* open_xsvf_file(const char* path);

// What run_selvor opens the file with (nullptr: open_xsvf_file). Harnesses
// that watch every read of the player hand it a stream of their own; the
// driver closes it as it closes a file.
using XsvfFileOpener = std::FILE* (*)(const char* path);
void set_xsvf_file_opener(XsvfFileOpener opener);
