// The walker's TMS queue and its flush, and its route through the TAP states.
// Only the walker uses them; they are declared here so that tests can drive a
// flush of any length.
#pragma once

#include "jtag/jtag_types.h"

// The TMS bits of the move under way; empty between moves.
extern BitQueue<16> tms_queue;

// Sends the queued bits as TMS commands of at most seven bits each, in queue
// order, one write per command, and empties the queue. Sends nothing when the
// queue is empty.
void flush_tms();

// Five TMS ones reach Test-Logic-Reset from any state.
constexpr int32_t RESET_TMS_ONES = 5;

// One step of a move toward target (never Test-Logic-Reset, which has its
// own five-bit sequence): the TMS bit to clock with the TAP in record, and
// the state that it leads to.
struct TapStep {
  bool tms;
  TapState next;
};
TapStep walk_step(TapState record, TapState target);

// Whether goto_state refuses target with the record at from: a target
// outside the sixteen states, Exit2-DR from anywhere but Pause-DR, Exit2-IR
// from anywhere but Pause-IR.
bool move_refused(TapState from, TapState target);
