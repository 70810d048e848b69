// The TAP paths that an SVF file means and the ones the player takes: SVF's
// state names, the IEEE 1149.1 transitions, SVF's paths between its stable
// states and through a scan, and the walk of the player's own walker, so
// that the converter can tell where an XSVF instruction moves the TAP as the
// SVF statement means and where it must ask for more.
//
// A path is the list of states the TAP is in after each TCK of a move, the
// state it starts in not included.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "jtag/jtag_types.h"

using TapPath = std::vector<TapState>;

// The state of an SVF state name (RESET, IDLE, DRSELECT ... IRUPDATE), in
// upper case; nothing for another word.
std::optional<TapState> svf_state_from_name(std::string_view name);
// The SVF name of a state ("DRPAUSE").
const char* svf_state_name(TapState state);

// RESET, IDLE, DRPAUSE and IRPAUSE: the states SVF statements end in.
bool svf_stable_state(TapState state);

// The IEEE 1149.1 controller's next state on a TCK with this TMS.
TapState tap_next(TapState state, bool tms);

// Whether one TCK takes the controller from `from` to `to`.
bool tap_neighbour(TapState from, TapState to);

// SVF's path from one stable state to another (empty when they are the same).
TapPath svf_stable_path(TapState from, TapState to);

// SVF's path from a stable state to Shift-IR (ir) or Shift-DR: every scan
// passes Capture first, so one from a Pause state goes through Update.
TapPath svf_path_to_shift(TapState from, bool ir);

// SVF's path from Exit1-IR (ir) or Exit1-DR to the stable state a scan ends in.
TapPath svf_path_from_exit1(bool ir, TapState end);

// The player's path for goto_state(target) from `from`: the walker's steps,
// or its five TMS ones for Test-Logic-Reset; empty when from is target.
// Nothing when the walker refuses the move.
std::optional<TapPath> walker_path(TapState from, TapState target);

// Whether two paths pass the same states in the same order. Clocks in
// Test-Logic-Reset with TMS high keep the controller there and change
// nothing, so repeats of it count as one.
bool same_path(const TapPath& a, const TapPath& b);
