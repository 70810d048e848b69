// The walker's TMS queue and its flush. Only the walker uses them; they are
// declared here so that tests can drive a flush of any length.
#pragma once

#include "jtag/jtag_types.h"

// The TMS bits of the move under way; empty between moves.
extern BitQueue<16> tms_queue;

// Sends the queued bits as TMS commands of at most seven bits each, in queue
// order, one write per command, and empties the queue. Sends nothing when the
// queue is empty.
void flush_tms();
