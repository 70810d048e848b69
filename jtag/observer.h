// What the JTAG engine tells a listener as it works: every scan attempt with
// the TDO it captured and how its compare came out, every piece of a joined
// shift as it is checked, every run-test wait and wait in a state, every
// state move that the walker refuses, and a joined shift that would pass the
// longest the profile takes.
//
// Nobody listens by default. Each report is built and made only when
// scan_observer is set; otherwise it costs one pointer check.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"

// One attempt of a scan. A scan that stays in its shift state only queues its
// bits: nothing is sent, no TDO exists yet, and its compare (if it has an
// expected vector) is made when the scan that ends the shift flushes it, or,
// in a profile that streams, as the shift's pieces go out.
//
// Every vector is a byte array of (length_bits + 7) / 8 bytes at least, least
// significant byte first, valid during the call.
struct ScanAttemptReport {
  TapState shift_state;
  TapState end_state;
  uint32_t length_bits;
  const uint8_t* tdi;
  const uint8_t* expected;  // nullptr: nothing compared
  const uint8_t* mask;      // nullptr: every bit compared
  bool queued_only;         // the bits stay queued: none of the fields below that follow the flush apply
  // Where the scan's first bit stands in its shift: the bits queued or sent before it.
  uint64_t shift_offset;
  // The bits the shift sent, those before the scan's and its own.
  uint64_t shift_bits;
  unsigned attempt;       // 1 for the first
  uint32_t retries_left;  // attempts still allowed after this one
  // The scan's own TDO, its first bit in bit 0; 0 above its length.
  const uint8_t* captured;
  // Its TDO was read back. Not in a profile that reads TDO only where a
  // compare needs it, for a scan that compares no bit: captured is then 0.
  bool tdo_read;
  // Compared over whole bytes, as a scan from an empty queue is (bits of the
  // top byte above the length take part); else bit by bit at its place in
  // the joined shift.
  bool whole_bytes;
  // The bits that disagree under the mask, in the positions of captured.
  const uint8_t* difference;
  bool matched;  // nothing disagreed (always true when nothing is compared)
  // Another attempt follows: the compare failed and retries are left, and no
  // queued piece of the shift failed.
  bool retry;
};

// A piece of a joined shift with an expected vector, checked once the TDO of
// its bits is back: an XSDRTDOB or XSDRTDOC whose bits were queued. Its
// vectors as in ScanAttemptReport.
struct JoinedPieceReport {
  uint64_t shift_offset;  // its first bit's place in the joined shift
  uint64_t shift_bits;    // the bits of the joined shift sent so far, its own among them
  uint32_t length_bits;
  const uint8_t* expected;
  const uint8_t* mask;       // nullptr: every bit compared
  const uint8_t* captured;   // its TDO, its first bit in bit 0
  bool tdo_read;             // as in ScanAttemptReport
  const uint8_t* difference; // the bits that disagree under the mask
  bool matched;
};

// A wait in a TAP state (XWAIT, XWAITSTATE, an LDELAY between attempts).
struct StateWaitReport {
  TapState state;
  uint32_t tck_cycles;  // clocked there with TMS held
  uint32_t wait_us;     // asked
  uint32_t sleep_ms;    // slept: at least wait_us
};

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // After the compare of an attempt, before the scan leaves the shift state;
  // for a scan that only queues, once its bits are queued.
  virtual void scan_attempt(const ScanAttemptReport&) {}
  // Each queued piece of a joined shift, in the order the pieces were
  // queued, right after the attempt of the scan that ended the shift, or as
  // the TDO of its bits comes back.
  virtual void joined_piece(const JoinedPieceReport&) {}
  // A run-test wait in Run-Test/Idle, as it is taken.
  virtual void run_test_wait(int32_t /*run_test_us*/, uint32_t /*sleep_ms*/) {}
  // A wait in a state, once the TAP is there, before the clocks and the sleep.
  virtual void state_wait(const StateWaitReport&) {}
  // goto_state refused a move: the state record, and the state asked for.
  virtual void move_refused(TapState /*record*/, TapState /*requested*/) {}
  // A wait asked for TCK clocks in a state that TCK does not hold
  // (holds_under_tck): nothing is sent.
  virtual void clocks_refused(TapState /*state*/, uint32_t /*tck_cycles*/) {}
  // A scan's bits would not fit the longest joined shift: nothing more is
  // sent. queued_bits: the bits of the shift before them.
  virtual void queue_overflow(uint64_t /*queued_bits*/, uint32_t /*length_bits*/) {}
};

// The listener, or nullptr.
extern ScanObserver* scan_observer;
