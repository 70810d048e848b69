// The IDCODE check of an XSVF file: the compare where vendor files read the
// chain's IDCODE before they program anything, found as the player reads the
// file, so that the chain can be held against it without playing the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "xsvf/profile.h"

struct IdcodeCheck {
  bool found = false;
  uint64_t ordinal = 0;      // of the XSDRTDO, counted as the player counts opcodes
  uint64_t offset = 0;       // of its opcode byte
  uint32_t length_bits = 0;  // of the scan: 32, or more with other devices' BYPASS bits
  uint32_t first_bit = 0;    // where the IDCODE starts in the scan: the bits shifted out before it
  uint32_t expected = 0;     // the IDCODE's 32 bits as the file expects them
  uint32_t mask = 0;         // those of them that the compare looks at
};

// The bits of an IDCODE.
constexpr uint32_t IDCODE_BITS = 32;

// Reads the file from its current position as the player reads it in the
// profile (PlayerReading, through the one opcode table) up to its IDCODE
// check: the first XSDRTDO after an XSIR or XSIR2 of at least one bit that
// compares an IDCODE under its XTDOMASK, as the player holds the mask then.
// A 32-bit XSDRTDO is one when its mask is not 0. A longer one, as vendor
// tools write for a chain with other devices in BYPASS, is one when the bits
// it compares lie within 32 bits that start at a compared 1 (an IDCODE's bit
// 0). *check tells what was found; found stays false when the run would end
// in that profile, or the file does, before such a scan. Returns false when a
// read of the file failed (errno tells why).
bool find_idcode_check(std::FILE* file, IdcodeCheck* check, XsvfProfile profile = XSVF_PROFILE_SEED);
