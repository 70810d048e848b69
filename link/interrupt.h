// Interruption of a run: on Linux SIGINT, SIGTERM and SIGHUP; on Windows
// Ctrl-C, Ctrl-Break and the console being closed. The handlers only note it
// here; the player stops at its next point where the adapter is in step
// (see link_interrupted), so that the board is left in a known state.
#pragma once

#include <csignal>
#include <cstdint>

// 0 while nothing has interrupted the run; else on Linux the signal's number,
// on Windows the console event's number plus 1.
extern volatile std::sig_atomic_t interruption;

inline bool interrupted() { return interruption != 0; }

// Ignores SIGPIPE, so that a closed standard output fails its writes instead
// of ending the process. Nothing on Windows, which has no such signal.
void ignore_closed_output();

// Installs the handlers, which note the first interruption and end the
// process at once on a second. Until then an interruption takes its default
// action: nothing is open that needs letting go.
void install_interrupt_handlers();

// Puts the default actions back and forgets any interruption.
void remove_interrupt_handlers();

// Ends the process as the interruption asks: on Linux by the same signal
// under its default action, so that the shell sees what stopped it; on
// Windows with exit status 3. Standard streams are flushed first.
[[noreturn]] void end_interrupted_process();

// Sleeps the milliseconds, or less once an interruption has come.
void interruptible_sleep_ms(uint32_t milliseconds);
