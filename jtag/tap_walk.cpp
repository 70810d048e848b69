// The walker's route through the TAP states: the TMS bit of each step of a
// move, and which moves it refuses. Nothing here sends or changes the record.
#include "jtag/walker.h"
#include "jtag/walker_internal.h"

namespace {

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

}  // namespace

TapStep walk_step(TapState record, TapState target) {
  for (const WalkStep& step : WALK_TABLE) {
    if (step.record == record && condition_holds(step, target)) return {step.tms, step.next};
  }
  // Every record has a WALK_ANY row, so the loop always returns.
  return {WALK_TABLE[0].tms, WALK_TABLE[0].next};
}

bool move_refused(TapState from, TapState target) {
  if (target > TAP_UPDATE_IR) return true;
  if (target == TAP_EXIT2_DR && from != TAP_PAUSE_DR) return true;
  if (target == TAP_EXIT2_IR && from != TAP_PAUSE_IR) return true;
  return false;
}

int tms_move_bits(TapState from, TapState target) {
  if (target == from) return 0;
  if (target == TAP_TEST_LOGIC_RESET) return RESET_TMS_ONES;
  if (move_refused(from, target)) return -1;
  int bits = 0;
  for (TapState record = from; record != target; ++bits) record = walk_step(record, target).next;
  return bits;
}

TapState state_before_exit2(TapState target) {
  if (target == TAP_EXIT2_DR) return TAP_PAUSE_DR;
  if (target == TAP_EXIT2_IR) return TAP_PAUSE_IR;
  return TAP_STATE_INVALID;
}

int tms_any_move_bits(TapState from, TapState target) {
  const TapState before = state_before_exit2(target);
  if (before == TAP_STATE_INVALID || from == target || from == before) return tms_move_bits(from, target);
  return tms_move_bits(from, before) + 1;
}

const char* tap_state_name(TapState state) {
  static const char* const NAMES[] = {
      "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
      "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
      "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
  };
  return state < TAP_STATE_INVALID ? NAMES[state] : "an invalid state";
}
