// The scan engine's TDI queue and flush. Only the scan engine uses them; they
// are declared here so that tests can look at a flush on its own.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"
#include "jtag/mpsse_data.h"
#include "jtag/scan.h"

constexpr unsigned TDI_QUEUE_BYTES = TDI_QUEUE_BITS / 8;
// One TDO bit per queued bit plus the exit bit.
constexpr unsigned TDO_CAPTURE_BYTES = TDI_QUEUE_BYTES + 1;

extern BitQueue<TDI_QUEUE_BYTES> tdi_queue;

// A command that clocks data or TCK went out without a read after it: the
// adapter may still be clocking it. A read clears it; every command before
// that read's has run.
extern bool clocking_unanswered;


// Sends every queued bit and then the exit bit (last_bit, with TMS 1), and
// writes the TDO of those bits into capture: the bit that came out while
// queued bit i was clocked in byte i / 8 at bit i % 8, the exit bit's TDO
// right after the last queued bit, 0 above it in that byte. Bytes above are
// not written. Empties the queue.
void flush_tdi(bool last_bit, uint8_t (&capture)[TDO_CAPTURE_BYTES]);

// Calls the listener of set_sleep_listener, if one is set: just before the
// engine sleeps the host for a wait.
void tell_sleep_listener();
