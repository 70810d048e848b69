// selvor-svf's converter: what each SVF statement means (the values that
// carry over to later statements, headers and trailers joined to each scan,
// RUNTEST's run and end states, STATE's paths), and how it is written in
// XSVF for the player, in the seed or the full profile, so that the player
// moves the TAP through the states the SVF statement means and shifts and
// compares the same bits. Every part of a statement that XSVF cannot carry
// is warned of with its line; everything a profile cannot express is a
// reason, with its line, why that profile cannot take the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "svf/reader.h"
#include "xsvf/profile.h"

struct SvfOptions {
  // The seed profile waits a RUNTEST's TCK cycles as their time at the file's
  // FREQUENCY (1 MHz where it gives none) instead of refusing them.
  bool tck_as_time = false;
  // Every part of a statement that XSVF cannot carry is a reason to refuse
  // the file, in every profile, rather than a warning.
  bool strict = false;
  uint64_t most_scan_bits = SVF_MOST_SCAN_BITS;
};

// A place in the file and what is said of it.
struct SvfNote {
  uint64_t line = 0;
  std::string text;  // without the "line N: " in front
  bool loss = false;  // a warning of a part that XSVF cannot carry, left out or changed
};

// How one profile took the file.
struct SvfProfileResult {
  bool run = false;                 // the profile was tried
  XsvfProfile profile = XSVF_PROFILE_SEED;
  std::vector<SvfNote> reasons;     // why it cannot take the file; empty when it can
  uint64_t reason_count = 0;        // reasons found, also past those kept
  uint64_t bytes = 0;               // XSVF bytes written, or only counted when checking
  uint64_t instructions = 0;
  uint64_t tck_waits_as_time = 0;   // RUNTESTs whose TCK cycles are waited as a time (seed, --tck-as-time)
  uint64_t tck_waits_clocked = 0;   // RUNTESTs whose TCK cycles are clocked (full)
  // The parts of statements that this profile alone cannot carry (TRST OFF
  // and ABSENT in the seed profile), warned of as the conversion's own
  // warnings are, in file order.
  std::vector<SvfNote> losses;
  bool write_failed = false;        // a write of the output failed
  bool takes() const { return run && reason_count == 0; }
};

struct SvfConversion {
  std::string error;            // the first fault of the text, "line N: ..."; empty if none
  bool read_failed = false;     // a read of the SVF file failed
  // Every part left out or changed in both profiles, and the FREQUENCY
  // warnings, in file order; each profile's own losses are its own.
  std::vector<SvfNote> warnings;
  uint64_t statements = 0;
  uint64_t ir_compares_left_out = 0;  // IR scans whose TDO compare is left out
  uint64_t parts_left_out = 0;        // every warned loss of both profiles, the IR compares included
  SvfProfileResult seed;
  SvfProfileResult full;
};

// Reasons kept for each profile; the count goes on past them.
constexpr size_t SVF_MOST_REASONS_KEPT = 1000;

// Reads the SVF file `in` to its end (or its first fault) and writes it as
// XSVF in each profile asked for: into seed_out / full_out when they are
// open files, only checking it where they are nullptr. A profile's output is
// whole only when it takes the file and the conversion has no error.
SvfConversion convert_svf(std::FILE* in, const SvfOptions& options, bool seed, std::FILE* seed_out, bool full,
                          std::FILE* full_out);
