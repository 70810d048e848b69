// The XSVF profiles: which of the format's instructions the player plays.
// A run plays in one profile, chosen once before it starts.
#pragma once

#include <cstdint>

enum XsvfProfile : uint8_t {
  // The player's own set, opcodes 0x00 to 0x16, with vectors of at most 96
  // bits and XSTATE to Test-Logic-Reset or Run-Test/Idle: the XC9500/XL
  // files vendor tools write.
  XSVF_PROFILE_SEED = 0,
  // The format's whole set, XWAIT to XTRST among it, with long vectors and
  // joined shifts of any length: the CoolRunner-II, FPGA and PROM files.
  XSVF_PROFILE_FULL = 1,
};
