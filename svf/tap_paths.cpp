#include "svf/tap_paths.h"

#include "jtag/walker.h"
#include "jtag/walker_internal.h"

namespace {

constexpr const char* SVF_STATE_NAMES[] = {
    "RESET",   "IDLE",     "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

// IEEE 1149.1's state diagram: the next state for TMS 0 and for TMS 1.
struct Transition {
  TapState tms0;
  TapState tms1;
};
constexpr Transition DIAGRAM[] = {
    {TAP_RUN_TEST_IDLE, TAP_TEST_LOGIC_RESET},  // Test-Logic-Reset
    {TAP_RUN_TEST_IDLE, TAP_SELECT_DR_SCAN},    // Run-Test/Idle
    {TAP_CAPTURE_DR, TAP_SELECT_IR_SCAN},       // Select-DR-Scan
    {TAP_SHIFT_DR, TAP_EXIT1_DR},               // Capture-DR
    {TAP_SHIFT_DR, TAP_EXIT1_DR},               // Shift-DR
    {TAP_PAUSE_DR, TAP_UPDATE_DR},              // Exit1-DR
    {TAP_PAUSE_DR, TAP_EXIT2_DR},               // Pause-DR
    {TAP_SHIFT_DR, TAP_UPDATE_DR},              // Exit2-DR
    {TAP_RUN_TEST_IDLE, TAP_SELECT_DR_SCAN},    // Update-DR
    {TAP_CAPTURE_IR, TAP_TEST_LOGIC_RESET},     // Select-IR-Scan
    {TAP_SHIFT_IR, TAP_EXIT1_IR},               // Capture-IR
    {TAP_SHIFT_IR, TAP_EXIT1_IR},               // Shift-IR
    {TAP_PAUSE_IR, TAP_UPDATE_IR},              // Exit1-IR
    {TAP_PAUSE_IR, TAP_EXIT2_IR},               // Pause-IR
    {TAP_SHIFT_IR, TAP_UPDATE_IR},              // Exit2-IR
    {TAP_RUN_TEST_IDLE, TAP_SELECT_DR_SCAN},    // Update-IR
};

TapPath collapsed(const TapPath& path) {
  TapPath out;
  for (TapState state : path) {
    if (state == TAP_TEST_LOGIC_RESET && !out.empty() && out.back() == TAP_TEST_LOGIC_RESET) continue;
    out.push_back(state);
  }
  return out;
}

// The path from a stable state to Select-DR-Scan that every move out of it
// to another stable state, or into a scan, begins with.
TapPath to_select_dr(TapState from) {
  switch (from) {
    case TAP_TEST_LOGIC_RESET: return {TAP_RUN_TEST_IDLE, TAP_SELECT_DR_SCAN};
    case TAP_RUN_TEST_IDLE: return {TAP_SELECT_DR_SCAN};
    case TAP_PAUSE_DR: return {TAP_EXIT2_DR, TAP_UPDATE_DR, TAP_SELECT_DR_SCAN};
    case TAP_PAUSE_IR: return {TAP_EXIT2_IR, TAP_UPDATE_IR, TAP_SELECT_DR_SCAN};
    default: return {};
  }
}

TapPath joined(TapPath a, const TapPath& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::optional<TapState> svf_state_from_name(std::string_view name) {
  for (unsigned i = 0; i < sizeof SVF_STATE_NAMES / sizeof SVF_STATE_NAMES[0]; ++i)
    if (name == SVF_STATE_NAMES[i]) return static_cast<TapState>(i);
  return std::nullopt;
}

const char* svf_state_name(TapState state) {
  return state < TAP_STATE_INVALID ? SVF_STATE_NAMES[state] : "an invalid state";
}

bool svf_stable_state(TapState state) {
  return state == TAP_TEST_LOGIC_RESET || state == TAP_RUN_TEST_IDLE || state == TAP_PAUSE_DR ||
         state == TAP_PAUSE_IR;
}

TapState tap_next(TapState state, bool tms) { return tms ? DIAGRAM[state].tms1 : DIAGRAM[state].tms0; }

bool tap_neighbour(TapState from, TapState to) { return tap_next(from, false) == to || tap_next(from, true) == to; }

TapPath svf_stable_path(TapState from, TapState to) {
  if (from == to) return {};
  // Into Test-Logic-Reset: through Select-IR-Scan, whose TMS 1 leaves the scans.
  if (to == TAP_TEST_LOGIC_RESET) {
    if (from == TAP_RUN_TEST_IDLE) return {TAP_SELECT_DR_SCAN, TAP_SELECT_IR_SCAN, TAP_TEST_LOGIC_RESET};
    return joined(to_select_dr(from), {TAP_SELECT_IR_SCAN, TAP_TEST_LOGIC_RESET});
  }
  if (to == TAP_RUN_TEST_IDLE) {
    switch (from) {
      case TAP_TEST_LOGIC_RESET: return {TAP_RUN_TEST_IDLE};
      case TAP_PAUSE_DR: return {TAP_EXIT2_DR, TAP_UPDATE_DR, TAP_RUN_TEST_IDLE};
      default: return {TAP_EXIT2_IR, TAP_UPDATE_IR, TAP_RUN_TEST_IDLE};
    }
  }
  if (to == TAP_PAUSE_DR)
    return joined(to_select_dr(from), {TAP_CAPTURE_DR, TAP_EXIT1_DR, TAP_PAUSE_DR});
  return joined(to_select_dr(from), {TAP_SELECT_IR_SCAN, TAP_CAPTURE_IR, TAP_EXIT1_IR, TAP_PAUSE_IR});
}

TapPath svf_path_to_shift(TapState from, bool ir) {
  if (ir) return joined(to_select_dr(from), {TAP_SELECT_IR_SCAN, TAP_CAPTURE_IR, TAP_SHIFT_IR});
  return joined(to_select_dr(from), {TAP_CAPTURE_DR, TAP_SHIFT_DR});
}

TapPath svf_path_from_exit1(bool ir, TapState end) {
  const TapState update = ir ? TAP_UPDATE_IR : TAP_UPDATE_DR;
  const TapState own_pause = ir ? TAP_PAUSE_IR : TAP_PAUSE_DR;
  if (end == own_pause) return {own_pause};
  if (end == TAP_RUN_TEST_IDLE) return {update, TAP_RUN_TEST_IDLE};
  if (end == TAP_TEST_LOGIC_RESET) return {update, TAP_SELECT_DR_SCAN, TAP_SELECT_IR_SCAN, TAP_TEST_LOGIC_RESET};
  if (end == TAP_PAUSE_DR)
    return {update, TAP_SELECT_DR_SCAN, TAP_CAPTURE_DR, TAP_EXIT1_DR, TAP_PAUSE_DR};
  return {update, TAP_SELECT_DR_SCAN, TAP_SELECT_IR_SCAN, TAP_CAPTURE_IR, TAP_EXIT1_IR, TAP_PAUSE_IR};
}

std::optional<TapPath> walker_path(TapState from, TapState target) {
  TapPath path;
  if (from == target) return path;
  if (target == TAP_TEST_LOGIC_RESET) {
    TapState state = from;
    for (int i = 0; i < RESET_TMS_ONES; ++i) path.push_back(state = tap_next(state, true));
    return path;
  }
  if (move_refused(from, target)) return std::nullopt;
  for (TapState state = from; state != target;) {
    state = walk_step(state, target).next;
    path.push_back(state);
  }
  return path;
}

bool same_path(const TapPath& a, const TapPath& b) { return collapsed(a) == collapsed(b); }
