// A shift of any length with every TDO bit read back, over the walker and the
// adapter link: for reading a chain whose registers and length are not known
// yet, which the scan engine's vectors of at most 96 bits do not reach. It
// compares nothing and uses none of the scan engine's state.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"

// Moves the TAP to shift_state (TAP_SHIFT_DR or TAP_SHIFT_IR) and clocks
// length_bits bits of tdi (at least 1) through the register it selects, least
// significant first: bit i in byte i / 8 at bit position i % 8. The last bit
// goes out with TMS 1, so that the TAP, and tap_state, end in the Exit1 state
// of that register.
//
// tdo receives the bit that came out of TDO while bit i was clocked, in the
// same layout: (length_bits + 7) / 8 bytes, 0 above length_bits.
//
// Returns RESULT_OK; RESULT_ILLEGAL_STATE when length_bits is 0 or
// shift_state is neither shift state (nothing sent). A failed or short
// transfer ends the process in link_fail with the step's message, as the
// scan engine's do. Bits waiting in the scan engine's TDI queue are neither
// sent nor discarded.
RunResult shift_with_readback(TapState shift_state, const uint8_t* tdi, uint32_t length_bits, uint8_t* tdo);
