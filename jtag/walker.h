// The TAP state walker: the system's record of the target's TAP state, and
// the moves from it to a requested state by TMS commands.
#pragma once

#include "jtag/jtag_types.h"

// The state of the target's TAP once every command sent so far has been
// clocked. Never read back from the hardware; never TAP_STATE_INVALID.
// goto_state changes it, and the scan engine advances it from Shift-xR to
// Exit1-xR after the exit bit of a shift.
extern TapState tap_state;

// Whether the chain has been reset since start-up: until then tap_state's
// Test-Logic-Reset is an assumption, and the first goto_state, whatever its
// target, first sends the five-bit reset (4b 04 1f) in a command of its own.
extern bool tap_state_reset;

// Moves the TAP from tap_state to target, after the first reset (above).
// RESULT_OK: the move's TMS commands have been written and tap_state equals
// target. RESULT_ILLEGAL_STATE: Exit2-DR requested from anywhere but Pause-DR,
// Exit2-IR from anywhere but Pause-IR, or a target outside the sixteen states;
// nothing was written and tap_state is unchanged. A failed write ends the
// process in link_fail ("Cannot change TMS"). Bits waiting in the scan
// engine's TDI queue are neither sent nor discarded.
RunResult goto_state(TapState target);

// Moves the TAP from tap_state to any of the sixteen states: as goto_state,
// but Exit2-DR and Exit2-IR are reached from every state, through Pause-DR
// and Pause-IR (the one state before each), in one move. RESULT_ILLEGAL_STATE
// only for a target outside the sixteen states.
RunResult goto_any_state(TapState target);

// Five TMS ones, whatever the record holds: the TAP in Test-Logic-Reset. The
// first move of a run is its own reset (see tap_state_reset), so a run that
// begins with this sends the five ones once.
void reset_tap();

// Puts the record back to Test-Logic-Reset, not yet reset, and empties the
// TMS queue.
void walker_reset();

// The IEEE 1149.1 name of a state ("Run-Test/Idle"); "an invalid state" for
// TAP_STATE_INVALID and anything above it.
const char* tap_state_name(TapState state);

// The TMS bits go out in MPSSE TMS commands of TMS_COMMAND_BYTES bytes each
// (the command, the bit count - 1, the bits), at most TMS_BITS_PER_COMMAND a
// command: bit 7 of the data byte is TDI.
constexpr int TMS_BITS_PER_COMMAND = 7;
constexpr unsigned TMS_COMMAND_BYTES = 3;

// The TMS bits that goto_state(target) clocks when the record is `from`,
// counted without sending anything or changing the record: 0 when from is
// target, five for Test-Logic-Reset, else the length of the walk. -1 when
// goto_state refuses the move.
int tms_move_bits(TapState from, TapState target);

// The same for goto_any_state; -1 only for a target outside the sixteen.
int tms_any_move_bits(TapState from, TapState target);

// The state that goto_any_state passes right before target when it does not
// start there: Pause-DR before Exit2-DR, Pause-IR before Exit2-IR;
// TAP_STATE_INVALID for every other target.
TapState state_before_exit2(TapState target);
