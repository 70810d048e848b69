// The adapter link's shared pieces: the one device handle, the status pins,
// checked transfers, and link_fail, the one way out after a failed transfer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/d2xx.h"

// The one device handle of the process. Written by adapter_open, closed by
// adapter_release or by link_fail.
extern FT_HANDLE adapter_handle;

// The D2XX type code of the device that adapter_open opened (6 FT2232H, 7
// FT4232H, 8 FT232H, 4 FT2232C/D, ...); 0 until then, a device of no known kind.
extern uint32_t adapter_device_type;

// Whether the open device's MPSSE has the H-series commands that clock TCK
// without data (0x8E, 0x8F): an FT2232H, FT4232H or FT232H. The FT2232C/D
// answers them as unknown commands.
bool adapter_clocks_without_data();

// Whether a command written since the last read may still wait in the
// adapter. The MPSSE runs its commands in order, so once a read has had its
// reply every command written before it has been carried out.
bool link_commands_pending();

// Levels of the two status pins, bits 2 and 3 of the MPSSE high byte.
constexpr uint8_t STATUS_PINS_RUNNING = 0x04;
constexpr uint8_t STATUS_PINS_FAILURE = 0x08;
constexpr uint8_t STATUS_PINS_SUCCESS = 0x0C;
// The status pins are the only outputs of the high byte.
constexpr uint8_t STATUS_PINS_DIRECTIONS = 0x0C;
// The command that sets them: 0x82, the level, the directions.
constexpr uint32_t STATUS_PINS_COMMAND_BYTES = 3;

// MPSSE commands that set pins. Each is followed by a level byte and a
// direction byte (1 = output).
constexpr uint8_t MPSSE_SET_BITS_LOW = 0x80;
constexpr uint8_t MPSSE_SET_BITS_HIGH = 0x82;

// Writes the status-pin level. The write is not examined: a status pin that
// fails to change must not end a run that is otherwise sound. When the
// adapter takes only part of the command, the rest is sent after it (see
// finish_cut_command). Returns the bytes the first write took (0 to 3).
uint32_t set_status_pins(uint8_t level);

// Lets go of the JTAG pins: every pin of the low byte an input, every level 0.
// The write is not examined; a cut command is finished as above.
void release_jtag_pins();

// After a write of which the adapter took only `taken` of `count` bytes (0 <
// taken < count), sends the rest, so that the chip does not read the next
// command as the rest of this one. The writes are not examined; a few that
// take nothing end the attempt, so an adapter that is gone costs no more
// than a few time-outs. Does nothing for a write that went whole or not at all.
void finish_cut_command(const uint8_t* bytes, uint32_t count, uint32_t taken);

// Sends the bytes as one FT_Write on adapter_handle. A failed write, or one
// that reports fewer bytes than given, ends the process in link_fail with
// the message (and FT_IO_ERROR for a short write); the rest of a short write
// is sent first, so that link_fail's own pin commands reach the chip in step.
void link_write(const uint8_t* bytes, uint32_t count, const char* message);

// Reads exactly count bytes from adapter_handle into buffer. A failed read,
// or one that delivers fewer bytes than asked (the read time-out ran out),
// ends the process in link_fail with the message, as a short read would
// leave stale bytes behind for a compare to trust.
void link_read(uint8_t* buffer, uint32_t count, const char* message);

// Sends the bytes as one FT_Write whose outcome is not examined. Returns the
// bytes the adapter reported taken.
uint32_t link_write_unchecked(const uint8_t* bytes, uint32_t count);

// Writes a failure message to standard error, printf-style. Standard output
// is flushed first, so that when both streams go to one file or pipe the
// message stands after the lines printed before it; then the error output
// listener below is told.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_error(const char* format, ...);

// Told by print_error before each message is written, once standard output
// is flushed: the progress line drawn on a terminal (app/progress.h) ends
// its line there, so that every message starts on a line of its own.
// Nothing is called while none is set.
using ErrorOutputListener = void (*)();
void set_error_output_listener(ErrorOutputListener listener);

// The text as a message quotes a value from outside (an environment
// variable): every byte outside printable ASCII shown as '?', so that the
// message stays one line of plain text on any terminal. Defined here, so
// that the XSVF profile's settings (xsvf/profile.cpp), which link without
// the rest of the system, quote their values the same way.
inline std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte > '~') c = '?';
  }
  return shown;
}

// Reports a failed link operation and ends the process: failure level on the
// status pins, "FTDI Error <status>: <message>" on standard error, JTAG pins
// released, device closed, exit status 3. None of its own calls is examined.
// When an interruption has come (link/interrupt.h), by then or while the
// adapter is let go, "Interrupted." follows the message and the process ends
// as end_interrupted_process says (through the exit handler below with
// status 3 when one is set).
[[noreturn]] void link_fail(FT_STATUS status, const char* message);

// Ends the process after an interruption (link/interrupt.h), at a point
// where the adapter is in step: failure level on the status pins,
// "Interrupted." on standard error, JTAG pins released, device closed, as
// link_fail does. The process then ends as end_interrupted_process says, or
// through the exit handler below with status 3 when one is set.
[[noreturn]] void link_interrupted();

// Calls link_interrupted when an interruption has come.
void stop_if_interrupted();

// Told of every link_fail, once the adapter has been let go and before the
// process ends: the status and the step's message. A trace of the run uses
// it to say where the run stopped. Nothing is called while none is set.
using LinkFailListener = void (*)(FT_STATUS status, const char* message);
void set_link_fail_listener(LinkFailListener listener);

// What link_fail calls last to end the process; by default it flushes the
// standard streams and exits with the given status. Tests and the fuzzer put
// a handler here that unwinds instead, so that one process can go on.
using LinkExitHandler = void (*)(int exit_status);
void set_link_exit_handler(LinkExitHandler handler);

// Puts the link's state back to start-up: no handle, the default exit
// handler, no link_fail or error output listener, no interrupt handlers.
void link_reset();
