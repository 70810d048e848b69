// The scan engine: shifts a vector through the instruction or data register,
// reads the TDO bits back, compares them, retries a failed compare with a
// growing wait in Run-Test/Idle, and joins shifts that stay in Shift-DR.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"

// Shifts the low length_bits bits of tdi (0 to 96), least significant first,
// through the register that shift_state (TAP_SHIFT_DR or TAP_SHIFT_IR) selects,
// then moves to end_state.
//
// expected: the TDO bits the chain must return, or nullptr to compare nothing.
// mask: the bits of expected that count, or nullptr for all of them.
// end_state equal to shift_state: the bits only queue; the TAP stays in the
// shift state and the next scan that leaves it sends them in one shift with
// its own. Such a scan is called with run_test_us 0 and retries 0.
// run_test_us: the wait in Run-Test/Idle after the shift (signed; 500 or less
// sleeps nothing). retries: further attempts after a failed compare.
//
// Returns RESULT_OK; RESULT_TDO_MISMATCH when a compare still fails after the
// retries, or when any expected piece of a joined shift disagreed;
// RESULT_ILLEGAL_STATE when the walker refused a move; RESULT_DATA_OVERFLOW
// when the bits would not fit the TDI queue (nothing more is sent). A failed
// or short transfer ends the process in link_fail.
RunResult scan(const Vector& tdi, uint32_t length_bits, const Vector* expected, const Vector* mask,
               TapState shift_state, TapState end_state, int32_t run_test_us, uint8_t retries);

// Empties the TDI queue and forgets the expected pieces of an unfinished shift.
void scan_reset();
