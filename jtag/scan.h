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

// The TDI queue holds this many bits; a joined shift cannot be longer.
constexpr int32_t TDI_QUEUE_BITS = 32768;

// A retried run-test time: grown by a quarter (run_test_us >> 2, an
// arithmetic shift), held within the signed 32-bit range.
int32_t grow_run_test_us(int32_t run_test_us);

// The host sleep of a run-test wait: the time to the nearest millisecond,
// halves up; 0 at 500 us or less and for a negative time.
uint32_t run_test_sleep_ms(int32_t run_test_us);

// What part of a run asks of the adapter, counted without sending anything.
struct AdapterWork {
  uint64_t tck_cycles = 0;  // every TMS bit, shifted bit and exit bit clocks once
  uint64_t writes = 0;      // FT_Write calls: one per MPSSE command
  uint64_t bytes_written = 0;
  uint64_t reads = 0;  // FT_Read calls: one per command that reads TDO
  uint64_t bytes_read = 0;
  uint64_t shifts = 0;         // flushes: a joined shift goes out as one
  uint64_t waits = 0;          // run-test waits taken in Run-Test/Idle
  uint64_t unslept_waits = 0;  // of those, the ones of 500 us or less, which sleep nothing
  uint64_t sleep_ms = 0;       // the host sleeps of the waits
  uint64_t asked_wait_us = 0;  // the run-test times of the waits, as asked (negative ones as 0)
};

// The scan engine's state that a count of its work follows: the TAP state
// record and the bits waiting in the TDI queue.
struct ScanWorkState {
  TapState tap_state = TAP_TEST_LOGIC_RESET;
  int32_t queued_bits = 0;
  bool reset = false;  // as tap_state_reset: the first move sends the reset first
};

// What goto_state(target) would send from state->tap_state, added to *work;
// the record moves as goto_state moves it. RESULT_ILLEGAL_STATE (nothing
// added) for a move goto_state refuses.
RunResult goto_state_work(ScanWorkState* state, TapState target, AdapterWork* work);

// What scan() with these arguments would send, read and sleep from *state,
// added to *work, leaving *state as scan() leaves tap_state and the queue.
// compare_fails: the compare fails at every attempt (a scan with an expected
// vector that is not joined to queued bits, which scan() retries); otherwise
// the first attempt passes. Returns what scan() would return then.
RunResult scan_work(ScanWorkState* state, uint32_t length_bits, bool compare_fails, TapState shift_state,
                    TapState end_state, int32_t run_test_us, uint8_t retries, AdapterWork* work);
