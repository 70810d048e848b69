// The scan engine: shifts a vector through the instruction or data register,
// reads the TDO bits back, compares them, retries a failed compare with a
// growing wait in Run-Test/Idle, and joins shifts that stay in Shift-DR.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "jtag/jtag_types.h"

// The TDI queue holds this many bits. In the seed profile a joined shift
// cannot be longer; in the full profile longer shifts stream through it.
constexpr int32_t TDI_QUEUE_BITS = 32768;

// How the scan engine sends what it is given, as the run's XSVF profile says.
struct ScanProfile {
  // The longest vector one scan shifts.
  uint32_t longest_vector_bits;
  // The longest joined shift: the bits of the scans that stay in the shift
  // state and of the scan that leaves it, in all.
  uint64_t longest_joined_bits;
  // A shift goes out in pieces as the TDI queue fills, the TAP held in the
  // shift state between them; the queued bits of a joined shift are sent
  // before the TAP leaves the shift state in any other way (end_joined_shift);
  // a compare fails the scan as soon as its TDO is back; TDO is read back
  // only where a compare needs it; and a wait's sleep begins once the adapter
  // has carried out every command sent. Off: a joined shift is queued whole
  // and sent at the scan that leaves the shift state, every data command
  // reads TDO, and nothing is sent between the instructions of a shift.
  bool streams;
};

// The seed profile's: 96-bit vectors, joined shifts within the TDI queue.
constexpr ScanProfile SCAN_PROFILE_SEED = {VECTOR_MAX_BITS, TDI_QUEUE_BITS, false};

// The profile of the scans to come; SCAN_PROFILE_SEED at start-up and after
// scan_reset.
extern ScanProfile scan_profile;

// Where a failed attempt of a scan waits before the next one (LSDR's
// LDELAY), in place of the run-test rule: the TAP moves to `state`, TCK runs
// tck_cycles times there, then at least wait_us pass; the next attempt moves
// on from there to the shift state.
struct RetryDelay {
  TapState state;
  uint32_t tck_cycles;
  uint32_t wait_us;
};

// Shifts the low length_bits bits of tdi (0 to scan_profile's longest
// vector), least significant first, through the register that shift_state
// (TAP_SHIFT_DR or TAP_SHIFT_IR) selects, then moves to end_state.
//
// tdi, expected and mask hold at least (length_bits + 7) / 8 bytes, least
// significant byte first. expected: the TDO bits the chain must return, or
// nullptr to compare nothing. mask: the bits of expected that count, or
// nullptr for all of them.
// end_state equal to shift_state: the bits queue; the TAP stays in the shift
// state and the next scan that leaves it sends them in one shift with its
// own. Such a scan is called with run_test_us 0 and retries 0.
// run_test_us: the wait in Run-Test/Idle after the shift (signed; 500 or less
// sleeps nothing). retries: further attempts after a failed compare.
// delay: where a failed attempt waits before the next (nullptr: the
// run-test rule).
//
// Returns RESULT_OK; RESULT_TDO_MISMATCH when a compare still fails after the
// retries, or when any expected piece of a joined shift disagreed;
// RESULT_ILLEGAL_STATE when the walker refused a move, or the delay's state
// cannot hold under TCK; RESULT_DATA_OVERFLOW when the bits would not fit the
// profile's longest vector or joined shift (nothing more is sent). A failed
// or short transfer ends the process in link_fail.
RunResult scan_bits(const uint8_t* tdi, uint32_t length_bits, const uint8_t* expected, const uint8_t* mask,
                    TapState shift_state, TapState end_state, int32_t run_test_us, uint32_t retries,
                    const RetryDelay* delay = nullptr);

// scan_bits over 12-byte vectors.
RunResult scan(const Vector& tdi, uint32_t length_bits, const Vector* expected, const Vector* mask,
               TapState shift_state, TapState end_state, int32_t run_test_us, uint8_t retries);

// In a profile that streams: sends the bits of the joined shift under way
// that are still queued, the TAP staying in the shift state, and compares
// every expected piece of the shift. RESULT_TDO_MISMATCH when one disagreed,
// else RESULT_OK; the shift is over either way. Called before the TAP leaves
// a shift state other than by a scan, and when the run ends. In a profile
// that does not stream, does nothing: the bits stay queued for the next scan.
RunResult end_joined_shift();

// Whether a joined shift is under way: bits queued or sent without the exit
// bit that ends the shift.
bool joined_shift_open();

// Empties the TDI queue, forgets the expected pieces of an unfinished shift,
// and puts the profile back to SCAN_PROFILE_SEED.
void scan_reset();

// Called just before the JTAG engine sleeps the host for a wait (a run-test
// wait, or a wait in a state: XWAIT, XWAITSTATE, an LDELAY), and only then,
// so that what the run has written shows while it waits; nullptr (as at
// start-up) calls nothing. The XSVF player flushes its progress dots here.
using SleepListener = void (*)();
void set_sleep_listener(SleepListener listener);

// A retried run-test time: grown by a quarter (run_test_us >> 2, an
// arithmetic shift), held within the signed 32-bit range.
int32_t grow_run_test_us(int32_t run_test_us);

// The host sleep of a run-test wait: the time to the nearest millisecond,
// halves up; 0 at 500 us or less and for a negative time.
uint32_t run_test_sleep_ms(int32_t run_test_us);

// The host sleep of a wait of at least wait_us: whole milliseconds, rounded
// up, so never shorter than asked.
uint32_t wait_sleep_ms(uint32_t wait_us);

// The bits of a vector that a mask selects, from its first to its last
// (to: one past it), among the vector's first length_bits: the part of a
// compare whose TDO a profile that streams reads back. from == to when the
// mask selects none.
struct CompareSpan {
  uint32_t from;
  uint32_t to;
};
CompareSpan compared_span(const uint8_t* mask, uint32_t length_bits);

// What part of a run asks of the adapter, counted without sending anything.
struct AdapterWork {
  uint64_t tck_cycles = 0;  // every TMS bit, shifted bit, exit bit and wait clock clocks once
  uint64_t writes = 0;      // FT_Write calls: one per MPSSE command
  uint64_t bytes_written = 0;
  uint64_t reads = 0;  // FT_Read calls: one per command that reads TDO or the pins
  uint64_t bytes_read = 0;
  uint64_t shifts = 0;         // flushes: a joined shift goes out as one
  uint64_t waits = 0;          // run-test waits taken in Run-Test/Idle, and waits in a state
  uint64_t unslept_waits = 0;  // of those, the ones that sleep nothing
  uint64_t sleep_ms = 0;       // the host sleeps of the waits
  uint64_t asked_wait_us = 0;  // the times of the waits, as asked (negative ones as 0)
};

// The scan engine's state that a count of its work follows: the TAP state
// record, the bits waiting in the TDI queue, and, in a profile that streams,
// the joined shift under way.
struct ScanWorkState {
  TapState tap_state = TAP_TEST_LOGIC_RESET;
  int32_t queued_bits = 0;
  bool reset = false;  // as tap_state_reset: the first move sends the reset first
  ScanProfile profile = SCAN_PROFILE_SEED;
  // A profile that streams: the bits of the joined shift already sent, the
  // places in it whose TDO a compare reads (first bit, and one past the
  // last), whether a written command may still wait in the adapter, and
  // whether one that clocks data or TCK went out without a read after it.
  uint64_t sent_bits = 0;
  std::vector<std::pair<uint64_t, uint64_t>> compared = {};
  bool commands_pending = false;
  bool clocking_unanswered = false;

  // As joined_shift_open(): bits queued or sent without the exit bit.
  bool joined_shift_open() const { return queued_bits != 0 || sent_bits != 0; }
};

// What goto_state(target) would send from state->tap_state, added to *work;
// the record moves as goto_state moves it. RESULT_ILLEGAL_STATE (nothing
// added) for a move goto_state refuses.
RunResult goto_state_work(ScanWorkState* state, TapState target, AdapterWork* work);

// The same for goto_any_state and for reset_tap.
RunResult goto_any_state_work(ScanWorkState* state, TapState target, AdapterWork* work);
void reset_tap_work(ScanWorkState* state, AdapterWork* work);

// What scan_bits() with these arguments would send, read and sleep from
// *state, added to *work, leaving *state as scan_bits() leaves tap_state and
// the queue. compare_fails: the compare fails at every attempt (a scan with
// an expected vector that is not joined to queued bits, which scan_bits()
// retries); otherwise the first attempt passes. read: the part of the scan's
// bits whose TDO its compare reads (compared_span of its mask, or all its
// bits without a mask; from == to when it compares nothing). Returns what
// scan_bits() would return then.
RunResult scan_work(ScanWorkState* state, uint32_t length_bits, bool compare_fails, TapState shift_state,
                    TapState end_state, int32_t run_test_us, uint32_t retries, AdapterWork* work,
                    CompareSpan read = {0, UINT32_MAX}, const RetryDelay* delay = nullptr);

// What end_joined_shift() would send, read and sleep from *state.
void end_joined_shift_work(ScanWorkState* state, AdapterWork* work);

// What wait_in_state(state, tck_cycles, wait_us) would send and sleep,
// clocking TCK as an H-series chip does. RESULT_ILLEGAL_STATE as it returns it.
RunResult wait_in_state_work(ScanWorkState* state, TapState wait_state, uint32_t tck_cycles, uint32_t wait_us,
                             AdapterWork* work);
