// The XSVF interpreter: plays one XSVF file into the JTAG chain.
#pragma once

#include <cstdio>

#include "jtag/jtag_types.h"
#include "xsvf/opcodes.h"

// The run settings that instructions set; they live for one run.
struct XsvfSettings {
  uint32_t dr_length = 0;
  uint32_t run_test_us = 0;
  uint8_t repeat_count = 32;
  TapState end_ir = TAP_RUN_TEST_IDLE;
  TapState end_dr = TAP_RUN_TEST_IDLE;
  unsigned data_bit_count = 0;
};

// Where a run that ended with RESULT_UNKNOWN_OPCODE stopped.
struct UnknownOpcodeStop {
  uint8_t opcode = 0;
  // Every byte before it was a blank of text (is_text_blank, xsvf/text_probe.h),
  // each played as the instruction it stands for: if the file holds text,
  // the opcode is its first byte that is not a blank.
  bool after_blanks_only = false;
};

// Plays the file from its current position, strictly in sequence, printing
// "." on standard output for every opcode byte read. Ends at XCOMPLETE or at
// the end of the file (RESULT_OK); with RESULT_UNKNOWN_OPCODE at an opcode
// without an instruction here, after "Unknown op code 0x%02x" on standard
// error (nothing after its opcode byte is read); with RESULT_READ_ERROR when
// reading the file fails; or with the result of the first operand read, scan
// or state move that fails. A failed adapter transfer ends the process in
// link_fail. The file is left open. `unknown`, when given, learns where a
// run that ends with RESULT_UNKNOWN_OPCODE stopped.
RunResult run_xsvf(std::FILE* file, UnknownOpcodeStop* unknown = nullptr);
