// selvor-inspect: tells, from an XSVF file alone, whether this player can
// play it, what it will do, and how long it will take. It reads the file
// through the player's own opcode table and counts the adapter's work with
// the scan engine's own rules; it never opens an adapter.
#pragma once

#include <cstdio>

#include "xsvf/profile.h"

// The program: `selvor-inspect [--check] [--estimate] [--xsvf PROFILE]
// FILE.xsvf`, --help and --version; the file is read in the profile that
// --xsvf names, else SELVOR_XSVF's. Returns the exit status: 0 when the
// report was written (and, with --check, the player can play the whole file
// as it is meant); 1 with --check when it cannot; 2 for a wrong command
// line; 3 when the file cannot be read, or, with --check, is not a regular
// file (a pipe, a FIFO or a device, which the check's two readings could not
// both read from its start), or SELVOR_XSVF names no profile. `version` is
// the project's version, for --version.
int run_inspect(int argc, const char* const* argv, const char* version);

// The reports, for the program, the tests and the fuzz harness. Each reads
// its streams from their current position to their end and writes its text
// to `out`; each returns false when a read of a stream failed (what was
// written stands, and errno tells why).

// The listing: every instruction as the player reads it, then where and how
// the run ends and how many bytes are left after that point (of a stream
// that is no regular file, counted up to REST_COUNT_BOUND).
bool write_listing(std::FILE* file, std::FILE* out, XsvfProfile profile = XSVF_PROFILE_SEED);

// The check: every place where the player cannot play the file as the file
// means it, then a one-line verdict. `meant` and `played` are two streams of
// the same bytes: the file is read once as the XSVF format lays it out and
// once as the player reads it. *playable is true when there is no such place.
// out may be nullptr: nothing is written. plays_with_full: the full profile
// plays the file as it is meant, which the seed profile's verdict then says.
bool write_check(std::FILE* meant, std::FILE* played, std::FILE* out, bool* playable,
                 XsvfProfile profile = XSVF_PROFILE_SEED, bool plays_with_full = false);

// The estimate: the work the file asks of the adapter and its time.
bool write_estimate(std::FILE* file, std::FILE* out, XsvfProfile profile = XSVF_PROFILE_SEED);
