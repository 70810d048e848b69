// A readable text form of XSVF files, one instruction a line, and its
// assembler. Examples are kept in this form and tests write their inputs in it.
//
//   # a comment, to the end of the line
//   XSDRSIZE 32
//   XSDRTDO 00000000 0362d093     vectors in hex, most significant digit first
//   XSIR 6 09                     IR scans give their length first
//   XSDRINC 0000 2 5 a            start vector, step count, one data vector a step
//                                 (none while the data mask has no 1-bits)
//   XCOMMENT any text to the end of the line
//   XWAIT 6 1 20                  wait state, end state, microseconds
//   XWAITSTATE 1 1 100 0          wait state, end state, TCK count, microseconds
//   LCOUNT 8                      attempts of an LSDR
//   LDELAY 1 0 1000               wait state, TCK count, microseconds
//   LSDR 00000000 0362d093        as XSDRTDO
//   XTRST 1                       0 ON, 1 OFF, 2 Z, 3 ABSENT
//   BYTES 05 00                   raw bytes, for files that are broken on purpose
//
// Numbers are decimal or 0x-prefixed hex. A vector's length is the last
// XSDRSIZE (IR scans: their own length; XSDRINC data: the 1-bits of the last
// XSETSDRMASKS data mask); its hex may have leading zeros but no bits above
// that length's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct XsvfAssembly {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success, else "line N: what is wrong"
};

XsvfAssembly assemble_xsvf(std::string_view text);
