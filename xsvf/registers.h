// The XSVF player's vector registers and the operations that load and change
// them: operand readers and the register arithmetic of XSDRINC.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jtag/jtag_types.h"

// The six vector registers of the process. All zero at start; a loaded
// vector writes only its own low bytes, so a shorter vector leaves the tail
// of a longer one in place.
struct XsvfRegisters {
  Vector tdi_value;     // the bits every scan shifts
  Vector tdo_expected;  // the TDO that DR scans expect
  Vector tdo_mask;      // which expected bits XSDR, XSDRTDO and XSDRINC compare
  Vector addr_mask;     // added to tdi_value by each XSDRINC step
  Vector data_mask;     // where each XSDRINC step deposits its data bits
  Vector next_data;     // the data bits of the current XSDRINC step
};

extern XsvfRegisters xsvf_registers;

// Which register a vector operand goes into.
using VectorRegister = Vector XsvfRegisters::*;

// Reads a vector of length_bits bits: (length_bits + 7) / 8 bytes, most
// significant byte first, into the low bytes of the register, least
// significant byte first. The top byte is stored whole, as read.
// RESULT_DATA_OVERFLOW above 96 bits (nothing read); RESULT_READ_ERROR when
// the file ends first (the register is not written); else RESULT_OK.
RunResult read_vector(uint32_t length_bits, VectorRegister target, std::FILE* file);

// read_vector into any vector, the same way; *got (when given) becomes the
// number of its bytes that the file delivered (0 for RESULT_DATA_OVERFLOW).
RunResult read_vector_into(uint32_t length_bits, Vector& target, std::FILE* file, uint32_t* got = nullptr);

// Reads a 32-bit integer, most significant byte first. RESULT_READ_ERROR
// when fewer than four bytes are left.
RunResult read_u32_be(std::FILE* file, uint32_t* value);

// Consumes a comment: bytes up to and including the first 0 byte.
// RESULT_READ_ERROR when the file ends before that byte.
RunResult skip_comment(std::FILE* file);

// The 1-bits in the low (length_bits + 7) / 8 bytes of data_mask.
unsigned count_mask_bits(uint32_t length_bits);
// The same count over any data mask.
unsigned count_mask_bits(const Vector& data_mask, uint32_t length_bits);

// tdi_value += addr_mask over their low (length_bits + 7) / 8 bytes, as
// unsigned integers; the carry out of the top byte is dropped.
void add_address_mask(uint32_t length_bits);

// Deposits the bits of next_data, lowest first, into tdi_value at the 1-bits
// of data_mask, lowest first, over their low (length_bits + 7) / 8 bytes.
void insert_data_bits(uint32_t length_bits);

// Every register back to zero.
void registers_reset();
