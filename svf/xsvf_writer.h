// Writes XSVF instructions through the player's opcode table
// (xsvf/opcodes.h): each operand is encoded as the table lays it out for the
// opcode, so that what is written is what the player and selvor-inspect read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "svf/bits.h"

// One operand: a number (a byte, a state, a 32-bit integer, an IR length) or
// a vector, or a text.
struct XsvfOperand {
  uint32_t number = 0;
  const Bits* bits = nullptr;
  const std::string* text = nullptr;
  XsvfOperand(uint32_t value) : number(value) {}
  XsvfOperand(const Bits& vector) : bits(&vector) {}
  XsvfOperand(const std::string& comment) : text(&comment) {}
};

class XsvfWriter {
 public:
  // Into an open file (written as it goes), or only counted (file nullptr).
  explicit XsvfWriter(std::FILE* file) : file_(file) {}

  // One instruction: its opcode byte, then its operands in the table's order,
  // each encoded as its layout says: a byte, a 16- or 32-bit integer most
  // significant byte first, or a vector of (n + 7) / 8 bytes most
  // significant first, n being the IR length operand before it or the last
  // XSDRSIZE written. An operand of the wrong kind, or the wrong count, is a
  // fault of the caller and throws std::logic_error.
  void write(uint8_t opcode, std::initializer_list<XsvfOperand> operands);

  uint64_t bytes() const { return bytes_; }
  uint64_t instructions() const { return instructions_; }
  bool failed() const { return failed_; }  // a write to the file failed

 private:
  void put(const uint8_t* data, size_t size);
  void put_number(uint64_t value, unsigned bytes);
  void put_vector(const Bits& bits, uint64_t length_bits);

  std::FILE* file_;
  uint64_t dr_length_ = 0;
  uint64_t bytes_ = 0;
  uint64_t instructions_ = 0;
  bool failed_ = false;
};
