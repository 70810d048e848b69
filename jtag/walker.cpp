#include "jtag/walker.h"

#include <algorithm>

#include "jtag/observer.h"
#include "jtag/walker_internal.h"
#include "link/link.h"

TapState tap_state = TAP_TEST_LOGIC_RESET;
bool tap_state_reset = false;

namespace {

// MPSSE: clock TMS bits out, LSB first, TMS changing on the falling edge of
// TCK, no TDO read. Length byte: bits - 1; bit 7 of the data byte is held on
// TDI for the whole command.
constexpr uint8_t MPSSE_CLOCK_BITS_TMS = 0x4B;

}  // namespace

BitQueue<16> tms_queue;

void flush_tms() {
  for (int32_t first = 0; first < tms_queue.count; first += TMS_BITS_PER_COMMAND) {
    const int32_t bits = std::min<int32_t>(TMS_BITS_PER_COMMAND, tms_queue.count - first);
    // Each command's data byte holds its own group alone, the group's first
    // bit in bit 0; bit 7 stays 0 so TDI is held low during the move.
    uint8_t data = 0;
    for (int32_t i = 0; i < bits; ++i) {
      const int32_t k = first + i;
      if (tms_queue.bytes[k / 8] & (1u << (k % 8))) data |= static_cast<uint8_t>(1u << i);
    }
    const uint8_t command[] = {MPSSE_CLOCK_BITS_TMS, static_cast<uint8_t>(bits - 1), data};
    static_assert(sizeof command == TMS_COMMAND_BYTES);
    link_write(command, sizeof command, "Cannot change TMS");
  }
  tms_queue.clear();
}

namespace {

// The record's Test-Logic-Reset is only an assumption until the chain has
// been reset: a run cut short, or another program, may have left it in any
// state. The first move resets it, in a command of its own.
void reset_first() {
  if (tap_state_reset) return;
  for (int32_t i = 0; i < RESET_TMS_ONES; ++i) tms_queue.append(true);
  flush_tms();
  tap_state = TAP_TEST_LOGIC_RESET;
  tap_state_reset = true;
}

// Queues the walk from the record to target, moving the record.
void queue_walk(TapState target) {
  while (tap_state != target) {
    const TapStep step = walk_step(tap_state, target);
    tms_queue.append(step.tms);
    tap_state = step.next;
  }
}

}  // namespace

RunResult goto_state(TapState target) {
  reset_first();
  if (target == tap_state) {
    flush_tms();
    return RESULT_OK;
  }
  if (target == TAP_TEST_LOGIC_RESET) {
    // Five TMS ones reach Test-Logic-Reset from any state, whatever the record says.
    for (int32_t i = 0; i < RESET_TMS_ONES; ++i) tms_queue.append(true);
    tap_state = TAP_TEST_LOGIC_RESET;
    flush_tms();
    return RESULT_OK;
  }
  if (move_refused(tap_state, target)) {
    tms_queue.clear();
    if (scan_observer != nullptr) scan_observer->move_refused(tap_state, target);
    return RESULT_ILLEGAL_STATE;
  }
  queue_walk(target);
  flush_tms();
  return RESULT_OK;
}

RunResult goto_any_state(TapState target) {
  const TapState before = state_before_exit2(target);
  if (before == TAP_STATE_INVALID || tap_state == target || tap_state == before) return goto_state(target);
  reset_first();
  // Pause-xR is never refused and never Test-Logic-Reset: the walk gets
  // there, and TMS 1 takes it on to Exit2-xR, all in one move.
  queue_walk(before);
  tms_queue.append(true);
  tap_state = target;
  flush_tms();
  return RESULT_OK;
}

void reset_tap() {
  if (!tap_state_reset) {
    reset_first();
    return;
  }
  for (int32_t i = 0; i < RESET_TMS_ONES; ++i) tms_queue.append(true);
  tap_state = TAP_TEST_LOGIC_RESET;
  flush_tms();
}

void walker_reset() {
  tap_state = TAP_TEST_LOGIC_RESET;
  tap_state_reset = false;
  tms_queue.clear();
}
