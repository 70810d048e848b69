// What the JTAG engine tells a listener as it works: every scan attempt with
// the TDO it captured and how its compare came out, every piece of a joined
// shift as it is checked, every run-test wait, every state move that the
// walker refuses, and a TDI queue that a joined shift would overflow.
//
// Nobody listens by default. Each report is built and made only when
// scan_observer is set; otherwise it costs one pointer check.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"

// One attempt of a scan. A scan that stays in its shift state only queues its
// bits: nothing is sent, no TDO exists yet, and its compare (if it has an
// expected vector) is made when the scan that ends the shift flushes it.
struct ScanAttemptReport {
  TapState shift_state;
  TapState end_state;
  uint32_t length_bits;
  const Vector* tdi;
  const Vector* expected;  // nullptr: nothing compared
  const Vector* mask;      // nullptr: every bit compared
  bool queued_only;        // the bits stay queued: none of the fields below that follow the flush apply
  // Where the scan's first bit stands in its shift: the bits queued before it.
  int32_t shift_offset;
  // The bits the flush sent, those queued before the scan's and its own.
  int32_t shift_bits;
  unsigned attempt;      // 1 for the first
  uint8_t retries_left;  // attempts still allowed after this one
  // The scan's own TDO, its first bit in bit 0; 0 above its length.
  Vector captured;
  // Compared over whole bytes, as a scan from an empty queue is (bits of the
  // top byte above the length take part); else bit by bit at its place in
  // the joined shift.
  bool whole_bytes;
  // The bits that disagree under the mask, in the positions of captured.
  Vector difference;
  bool matched;  // nothing disagreed (always true when nothing is compared)
  // Another attempt follows: the compare failed and retries are left, and no
  // queued piece of the shift failed.
  bool retry;
};

// A piece of a joined shift with an expected vector, checked when the scan
// that ends the shift has flushed it: an XSDRTDOB or XSDRTDOC whose bits
// were queued.
struct JoinedPieceReport {
  int32_t shift_offset;  // its first bit's place in the joined shift
  int32_t shift_bits;    // the length of the whole joined shift
  uint32_t length_bits;
  const Vector* expected;
  const Vector* mask;  // nullptr: every bit compared
  Vector captured;     // its TDO, its first bit in bit 0
  Vector difference;   // the bits that disagree under the mask
  bool matched;
};

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // After the compare of an attempt, before the scan leaves the shift state;
  // for a scan that only queues, once its bits are queued.
  virtual void scan_attempt(const ScanAttemptReport&) {}
  // Each queued piece of a joined shift, in the order the pieces were
  // queued, right after the attempt of the scan that ended the shift.
  virtual void joined_piece(const JoinedPieceReport&) {}
  // A run-test wait in Run-Test/Idle, as it is taken.
  virtual void run_test_wait(int32_t /*run_test_us*/, uint32_t /*sleep_ms*/) {}
  // goto_state refused a move: the state record, and the state asked for.
  virtual void move_refused(TapState /*record*/, TapState /*requested*/) {}
  // A scan's bits would not fit the TDI queue: nothing more is sent.
  virtual void queue_overflow(int32_t /*queued_bits*/, uint32_t /*length_bits*/) {}
};

// The listener, or nullptr.
extern ScanObserver* scan_observer;
