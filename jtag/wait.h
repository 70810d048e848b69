// Waits in a TAP state: TCK clocks with TMS held, so that the TAP stays where
// it is, and host sleeps of at least the time asked.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"

// Whether TCK can run in a state with TMS held and leave the TAP there
// without shifting a register: Test-Logic-Reset (TMS 1), Run-Test/Idle,
// Pause-DR and Pause-IR (TMS 0).
bool holds_under_tck(TapState state);

// Clocks TCK `count` times with TMS and TDI held at their levels. TMS keeps
// the level of the last TMS bit clocked, which is the one that holds the
// state that bit entered. On an H-series chip the clocks are the commands
// that clock without data (0x8F, 0x8E); on every other chip a write of zero
// bytes (0x19) and bits (0x1B), which holds TDI low. Nothing is read.
void clock_tck(uint64_t count);

// The most whole bytes of clocks in one command: 0x8F's length field, and the
// zero bytes of one 0x19 (as many as one flush of the TDI queue sends).
constexpr uint64_t CLOCK_TCK_BYTES_WITHOUT_DATA = 65536;
constexpr uint64_t CLOCK_TCK_ZERO_BYTES = 4096;

// The commands clock_tck sends for `count` clocks, and their bytes.
struct ClockCommands {
  uint64_t writes;
  uint64_t bytes;
};
ClockCommands clock_tck_commands(uint64_t count, bool clocks_without_data);

// Sleeps at least wait_us microseconds (wait_sleep_ms), beginning once the
// adapter has carried out every command written before (an MPSSE read of the
// low byte's pins, whose reply comes after them all). An interruption before
// or during the sleep ends the run here, in step. Nothing for 0.
void sleep_at_least_us(uint32_t wait_us);

// In a profile that streams, makes sure that every command written has been
// carried out: when one may still wait, reads the low byte's pins.
void wait_for_adapter();

// Reads the low byte's pins: once the reply is back, the adapter has carried
// out every command written before.
void sync_with_adapter();

// A wait in a state: the move there (goto_any_state), `tck_cycles` clocks
// with TMS held, then a sleep of at least wait_us. RESULT_ILLEGAL_STATE,
// nothing sent, for a state outside the sixteen, or for clocks in a state
// that does not hold under TCK. The TAP stays in the state.
RunResult wait_in_state(TapState state, uint32_t tck_cycles, uint32_t wait_us);
