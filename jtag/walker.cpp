#include "jtag/walker.h"

#include <algorithm>

#include "jtag/walker_internal.h"
#include "link/link.h"

TapState tap_state = TAP_TEST_LOGIC_RESET;

namespace {

// MPSSE: clock TMS bits out, LSB first, TMS changing on the falling edge of
// TCK, no TDO read. Length byte: bits - 1; bit 7 of the data byte is held on
// TDI for the whole command.
constexpr uint8_t MPSSE_CLOCK_BITS_TMS = 0x4B;
// One TMS command carries at most seven bits: bit 7 of its data byte is TDI.
constexpr int32_t TMS_BITS_PER_COMMAND = 7;
constexpr int32_t RESET_TMS_ONES = 5;

enum WalkCondition : uint8_t {
  WALK_ANY,        // whatever the target
  WALK_TARGET_IS,  // the target is the row's named state
  WALK_TOWARD_IR,  // the target is Select-IR-Scan or an IR state after it
};

struct WalkStep {
  TapState record;
  WalkCondition condition;
  TapState named;  // for WALK_TARGET_IS
  bool tms;
  TapState next;
};

// One step of a move: for the current record, the first row whose condition
// holds for the target gives the TMS bit and the next record. Test-Logic-Reset
// is never walked to: it has its own five-bit sequence. Rows that name a
// target come before the row that takes every other target.
constexpr WalkStep WALK_TABLE[] = {
    {TAP_TEST_LOGIC_RESET, WALK_ANY, TAP_STATE_INVALID, false, TAP_RUN_TEST_IDLE},
    {TAP_RUN_TEST_IDLE, WALK_ANY, TAP_STATE_INVALID, true, TAP_SELECT_DR_SCAN},
    {TAP_SELECT_DR_SCAN, WALK_TOWARD_IR, TAP_STATE_INVALID, true, TAP_SELECT_IR_SCAN},
    {TAP_SELECT_DR_SCAN, WALK_ANY, TAP_STATE_INVALID, false, TAP_CAPTURE_DR},
    {TAP_CAPTURE_DR, WALK_TARGET_IS, TAP_SHIFT_DR, false, TAP_SHIFT_DR},
    {TAP_CAPTURE_DR, WALK_ANY, TAP_STATE_INVALID, true, TAP_EXIT1_DR},
    {TAP_SHIFT_DR, WALK_ANY, TAP_STATE_INVALID, true, TAP_EXIT1_DR},
    {TAP_EXIT1_DR, WALK_TARGET_IS, TAP_PAUSE_DR, false, TAP_PAUSE_DR},
    {TAP_EXIT1_DR, WALK_ANY, TAP_STATE_INVALID, true, TAP_UPDATE_DR},
    {TAP_PAUSE_DR, WALK_ANY, TAP_STATE_INVALID, true, TAP_EXIT2_DR},
    {TAP_EXIT2_DR, WALK_TARGET_IS, TAP_SHIFT_DR, false, TAP_SHIFT_DR},
    {TAP_EXIT2_DR, WALK_ANY, TAP_STATE_INVALID, true, TAP_UPDATE_DR},
    {TAP_UPDATE_DR, WALK_TARGET_IS, TAP_RUN_TEST_IDLE, false, TAP_RUN_TEST_IDLE},
    {TAP_UPDATE_DR, WALK_ANY, TAP_STATE_INVALID, true, TAP_SELECT_DR_SCAN},
    {TAP_SELECT_IR_SCAN, WALK_ANY, TAP_STATE_INVALID, false, TAP_CAPTURE_IR},
    {TAP_CAPTURE_IR, WALK_TARGET_IS, TAP_SHIFT_IR, false, TAP_SHIFT_IR},
    {TAP_CAPTURE_IR, WALK_ANY, TAP_STATE_INVALID, true, TAP_EXIT1_IR},
    {TAP_SHIFT_IR, WALK_ANY, TAP_STATE_INVALID, true, TAP_EXIT1_IR},
    {TAP_EXIT1_IR, WALK_TARGET_IS, TAP_PAUSE_IR, false, TAP_PAUSE_IR},
    {TAP_EXIT1_IR, WALK_ANY, TAP_STATE_INVALID, true, TAP_UPDATE_IR},
    {TAP_PAUSE_IR, WALK_ANY, TAP_STATE_INVALID, true, TAP_EXIT2_IR},
    {TAP_EXIT2_IR, WALK_TARGET_IS, TAP_SHIFT_IR, false, TAP_SHIFT_IR},
    {TAP_EXIT2_IR, WALK_ANY, TAP_STATE_INVALID, true, TAP_UPDATE_IR},
    {TAP_UPDATE_IR, WALK_TARGET_IS, TAP_RUN_TEST_IDLE, false, TAP_RUN_TEST_IDLE},
    {TAP_UPDATE_IR, WALK_ANY, TAP_STATE_INVALID, true, TAP_SELECT_DR_SCAN},
};

bool condition_holds(const WalkStep& step, TapState target) {
  switch (step.condition) {
    case WALK_ANY: return true;
    case WALK_TARGET_IS: return target == step.named;
    case WALK_TOWARD_IR: return target >= TAP_SELECT_IR_SCAN;
  }
  return false;
}

const WalkStep& next_step(TapState record, TapState target) {
  for (const WalkStep& step : WALK_TABLE) {
    if (step.record == record && condition_holds(step, target)) return step;
  }
  // Every record has a WALK_ANY row, so the loop always returns.
  return WALK_TABLE[0];
}

bool is_refused(TapState target) {
  if (target > TAP_UPDATE_IR) return true;
  if (target == TAP_EXIT2_DR && tap_state != TAP_PAUSE_DR) return true;
  if (target == TAP_EXIT2_IR && tap_state != TAP_PAUSE_IR) return true;
  return false;
}

}  // namespace

BitQueue<16> tms_queue;

void flush_tms() {
  for (int32_t first = 0; first < tms_queue.count; first += TMS_BITS_PER_COMMAND) {
    const int32_t bits = std::min(TMS_BITS_PER_COMMAND, tms_queue.count - first);
    // Each command's data byte holds its own group alone, the group's first
    // bit in bit 0; bit 7 stays 0 so TDI is held low during the move.
    uint8_t data = 0;
    for (int32_t i = 0; i < bits; ++i) {
      const int32_t k = first + i;
      if (tms_queue.bytes[k / 8] & (1u << (k % 8))) data |= static_cast<uint8_t>(1u << i);
    }
    const uint8_t command[] = {MPSSE_CLOCK_BITS_TMS, static_cast<uint8_t>(bits - 1), data};
    link_write(command, sizeof command, "Cannot change TMS");
  }
  tms_queue.clear();
}

RunResult goto_state(TapState target) {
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
  if (is_refused(target)) {
    tms_queue.clear();
    return RESULT_ILLEGAL_STATE;
  }
  while (tap_state != target) {
    const WalkStep& step = next_step(tap_state, target);
    tms_queue.append(step.tms);
    tap_state = step.next;
  }
  flush_tms();
  return RESULT_OK;
}

void walker_reset() {
  tap_state = TAP_TEST_LOGIC_RESET;
  tms_queue.clear();
}
