// The XSVF interpreter: plays one XSVF file into the JTAG chain.
#pragma once

#include <cstdio>

#include "jtag/jtag_types.h"

// XSVF opcodes.
enum XsvfOpcode : uint8_t {
  XCOMPLETE = 0x00,
  XTDOMASK = 0x01,
  XSIR = 0x02,
  XSDR = 0x03,
  XRUNTEST = 0x04,
  XREPEAT = 0x07,
  XSDRSIZE = 0x08,
  XSDRTDO = 0x09,
  XSETSDRMASKS = 0x0A,
  XSDRINC = 0x0B,
  XSDRB = 0x0C,
  XSDRC = 0x0D,
  XSDRE = 0x0E,
  XSDRTDOB = 0x0F,
  XSDRTDOC = 0x10,
  XSDRTDOE = 0x11,
  XSTATE = 0x12,
  XENDIR = 0x13,
  XENDDR = 0x14,
  XSIR2 = 0x15,
  XCOMMENT = 0x16,
  XWAIT = 0x17,  // not played: handled as an unknown opcode
};

// The run settings that instructions set; they live for one run.
struct XsvfSettings {
  uint32_t dr_length = 0;
  uint32_t run_test_us = 0;
  uint8_t repeat_count = 32;
  TapState end_ir = TAP_RUN_TEST_IDLE;
  TapState end_dr = TAP_RUN_TEST_IDLE;
  unsigned data_bit_count = 0;
};

// Plays the file from its current position, strictly in sequence, printing
// "." on standard output for every opcode byte read and "Unknown op code
// 0x%02x" on standard error for an opcode without a handler (the run goes on).
// Ends at XCOMPLETE or at the end of the file (RESULT_OK), with
// RESULT_READ_ERROR when reading the file fails, or with the result of the
// first operand read, scan or state move that fails. A failed adapter
// transfer ends the process in link_fail. The file is left open.
RunResult run_xsvf(std::FILE* file);
