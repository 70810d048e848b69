// The XSVF interpreter: plays one XSVF file into the JTAG chain.
#pragma once

#include <cstdio>

#include "jtag/jtag_types.h"
#include "jtag/scan.h"
#include "xsvf/opcodes.h"

// The run settings that instructions set; they live for one run.
struct XsvfSettings {
  uint32_t dr_length = 0;
  uint32_t run_test_us = 0;
  uint8_t repeat_count = 32;
  TapState end_ir = TAP_RUN_TEST_IDLE;
  TapState end_dr = TAP_RUN_TEST_IDLE;
  unsigned data_bit_count = 0;
  // LCOUNT: the attempts of an LSDR in all (0 makes one, as 1 does).
  uint32_t loop_count = 1;
  // LDELAY: where an LSDR waits between its attempts; until an LDELAY,
  // nowhere (the next attempt follows at once).
  bool has_loop_delay = false;
  RetryDelay loop_delay = {TAP_RUN_TEST_IDLE, 0, 0};
};

// XTRST's modes.
enum XtrstMode : uint8_t { XTRST_ON = 0, XTRST_OFF = 1, XTRST_Z = 2, XTRST_ABSENT = 3 };

// Where a run that ended with RESULT_UNKNOWN_OPCODE stopped.
struct UnknownOpcodeStop {
  uint8_t opcode = 0;
  // Every byte before it was a blank of text (is_text_blank, xsvf/text_probe.h),
  // each played as the instruction it stands for: if the file holds text,
  // the opcode is its first byte that is not a blank.
  bool after_blanks_only = false;
};

// Plays the file from its current position, strictly in sequence, in the
// profile xsvf_profile names, printing "." on standard output for every
// opcode byte read. Ends at XCOMPLETE or at the end of the file (RESULT_OK;
// in the full profile, the bits of a joined shift still queued are sent
// then, and their compare decides); with RESULT_UNKNOWN_OPCODE at an opcode
// without an instruction in the profile, after "Unknown op code 0x%02x" on
// standard error (nothing after its opcode byte is read); with RESULT_NO_TRST
// at an XTRST that asks for the test-reset line, after a line on standard
// error that says the adapter has none; with RESULT_READ_ERROR when reading
// the file fails; or with the result of the first operand read, scan, state
// move or wait that fails. A failed adapter transfer ends the process in
// link_fail. The file is left open. `unknown`, when given, learns where a
// run that ends with RESULT_UNKNOWN_OPCODE stopped.
RunResult run_xsvf(std::FILE* file, UnknownOpcodeStop* unknown = nullptr);
