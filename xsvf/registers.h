// The XSVF player's vector registers and the operations that load and change
// them: operand readers and the register arithmetic of XSDRINC.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "jtag/jtag_types.h"

// One vector register: its bits least significant byte first, bit 0 of byte 0
// the vector's least significant bit. It holds VECTOR_BYTES bytes at start,
// all zero, and grows, zero-filled and keeping what it holds, when a longer
// vector is loaded or worked on: its size follows the longest vector of the
// run, never more.
class XsvfRegister {
 public:
  using value_type = uint8_t;
  using iterator = std::vector<uint8_t>::iterator;
  using const_iterator = std::vector<uint8_t>::const_iterator;

  XsvfRegister() : bytes_(VECTOR_BYTES, 0) {}

  uint8_t& operator[](size_t k) { return bytes_[k]; }
  uint8_t operator[](size_t k) const { return bytes_[k]; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  iterator begin() { return bytes_.begin(); }
  iterator end() { return bytes_.end(); }
  const_iterator begin() const { return bytes_.begin(); }
  const_iterator end() const { return bytes_.end(); }
  void fill(uint8_t value) { std::fill(bytes_.begin(), bytes_.end(), value); }

  // At least `bytes` bytes; those added are 0.
  void grow_to(size_t bytes) {
    if (bytes > bytes_.size()) bytes_.resize(bytes, 0);
  }

  operator std::span<const uint8_t>() const { return bytes_; }
  // Its first VECTOR_BYTES bytes.
  operator Vector() const {
    Vector low{};
    std::copy_n(bytes_.begin(), VECTOR_BYTES, low.begin());
    return low;
  }
  // Equal to a 12-byte vector: its first bytes are the vector's, any above 0.
  friend bool operator==(const XsvfRegister& r, const Vector& v) {
    for (size_t k = 0; k < r.size(); ++k) {
      if (r[k] != (k < VECTOR_BYTES ? v[k] : 0)) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The six vector registers of the process. All zero at start; a loaded
// vector writes only its own low bytes, so a shorter vector leaves the tail
// of a longer one in place.
struct XsvfRegisters {
  XsvfRegister tdi_value;     // the bits every scan shifts
  XsvfRegister tdo_expected;  // the TDO that DR scans expect
  XsvfRegister tdo_mask;      // which expected bits XSDR, XSDRTDO, XSDRINC and LSDR compare
  XsvfRegister addr_mask;     // added to tdi_value by each XSDRINC step
  XsvfRegister data_mask;     // where each XSDRINC step deposits its data bits
  XsvfRegister next_data;     // the data bits of the current XSDRINC step
};

extern XsvfRegisters xsvf_registers;

// Grows the registers a DR scan reads (tdi_value, tdo_expected, tdo_mask) to
// hold length_bits bits: a shorter XTDOMASK or expected vector than the scan
// leaves its bytes above as 0. Called once the scan's own vector has been
// read, so that what they hold grows with what the file delivers.
void registers_hold(XsvfRegisters& registers, uint32_t length_bits);

// Which register a vector operand goes into.
using VectorRegister = XsvfRegister XsvfRegisters::*;

// Reads a vector of length_bits bits: (length_bits + 7) / 8 bytes, most
// significant byte first, into the low bytes of the register, least
// significant byte first. The top byte is stored whole, as read.
// RESULT_DATA_OVERFLOW above the run's profile's longest vector (96 bits in
// the seed profile; nothing read); RESULT_READ_ERROR when the file ends first
// (the register is not written); else RESULT_OK.
RunResult read_vector(uint32_t length_bits, VectorRegister target, std::FILE* file);

// read_vector into any register, the same way, with longest_bits as the
// longest vector; *got (when given) becomes the number of its bytes that the
// file delivered (0 for RESULT_DATA_OVERFLOW). A long vector is read in
// pieces, so that what it holds in memory grows with the bytes the file
// really delivers.
RunResult read_vector_into(uint32_t length_bits, XsvfRegister& target, std::FILE* file, uint32_t* got = nullptr,
                           uint32_t longest_bits = VECTOR_MAX_BITS);

// Reads a 32-bit integer, most significant byte first. RESULT_READ_ERROR
// when fewer than four bytes are left.
RunResult read_u32_be(std::FILE* file, uint32_t* value);

// Consumes a comment: bytes up to and including the first 0 byte.
// RESULT_READ_ERROR when the file ends before that byte.
RunResult skip_comment(std::FILE* file);

// The 1-bits in the low (length_bits + 7) / 8 bytes of data_mask.
unsigned count_mask_bits(uint32_t length_bits);
// The same count over any data mask; bytes beyond it count as 0.
uint32_t count_mask_bits(std::span<const uint8_t> data_mask, uint32_t length_bits);

// tdi_value += addr_mask over their low (length_bits + 7) / 8 bytes, as
// unsigned integers; the carry out of the top byte is dropped.
void add_address_mask(uint32_t length_bits);

// Deposits the bits of next_data, lowest first, into tdi_value at the 1-bits
// of data_mask, lowest first, over their low (length_bits + 7) / 8 bytes.
void insert_data_bits(uint32_t length_bits);

// Every register back to zero, at its start size.
void registers_reset();
