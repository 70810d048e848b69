// The simulated FTDI adapter: the D2XX operations of link/d2xx.h answered by a
// model of an MPSSE chip driving a JTAG chain. This header is the C++ side that
// tests and selvor-sim use to set the adapter up and to look at what happened.
//
// The model is written from FTDI's MPSSE command set and from IEEE 1149.1 and
// shares no code or tables with the system it checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "link/d2xx.h"

namespace sim {

// One entry of the device list as FT_GetDeviceInfoList hands it out.
// serial and description are copied into their 16- and 64-byte fields; a text
// that fills its field completely is handed out without a terminating NUL.
struct DeviceRecord {
  uint32_t flags = 0;
  uint32_t type = 0;
  uint32_t id = 0;
  uint32_t loc_id = 0;
  std::string serial;
  std::string description;
};

// A data register selected by one instruction. Its held value is loaded into
// the shift stage in Capture-DR and taken back from it in Update-DR.
struct UserRegister {
  uint64_t instruction = 0;
  unsigned length = 0;         // bits, at least 1
  std::vector<uint8_t> value;  // held value at start, bit i in byte i / 8; missing bytes are 0
};

// One TAP of the chain.
struct TapConfig {
  unsigned ir_length = 8;      // 2 to 64 bits
  uint64_t ir_capture = 0x01;  // loaded in Capture-IR; its two low bits must be 01
  std::optional<uint32_t> idcode;
  uint64_t idcode_instruction = 0x01;
  std::vector<UserRegister> user_registers;
  // The controller's state at power-up, by its IEEE 1149.1 name; empty for
  // Test-Logic-Reset. A chain left elsewhere by an earlier program starts in
  // another state; in a scan state its registers hold what they would have
  // captured.
  std::string start_state;
};

// The D2XX operations, for choosing where a fault strikes.
enum class Op {
  GetLibraryVersion,
  CreateDeviceInfoList,
  GetDeviceInfoList,
  OpenEx,
  SetLatencyTimer,
  GetLatencyTimer,
  SetTimeouts,
  SetBitMode,
  Write,
  Read,
  Close,
};

// Back to the start-up state: default_devices(), default_chain(), default
// library version, no faults, nothing open, empty wire log, no log sink,
// pins at power-up (all inputs, levels 0), no sleeps recorded.
void reset();

// --- set-up -----------------------------------------------------------------

// One high-speed dual-channel adapter (Type 6): two records, channels A and B.
// Flags FT_FLAGS_HISPEED, ID 0x04036010, LocIds 0x2111 and 0x2112, serials
// "SLV00001A" and "SLV00001B", descriptions "Dual RS232-HS A" and "Dual RS232-HS B".
// A record is handed out as given, also one flagged as held by another program.
std::vector<DeviceRecord> default_devices();
void set_devices(std::vector<DeviceRecord> devices);

uint32_t default_library_version();  // 0x00030216
void set_library_version(uint32_t version);

// FT_GetDeviceInfoList fills the records it has but reports this count instead
// of the real one (a list that changed between the two calls).
void set_reported_device_count(std::optional<uint32_t> count);

// The chain from TDI to TDO: TAP 0 receives the adapter's TDI, the last TAP
// drives the adapter's TDO. Every TAP starts in Test-Logic-Reset.
//
// The default chain has two TAPs:
//   TAP 0 (nearest TDI): IR 6 bits capturing 0x01; IDCODE 0x3A52C0D5 at
//         instruction 0x09; a 32-bit user register at 0x02.
//   TAP 1 (nearest TDO): IR 8 bits capturing 0x05; IDCODE 0x16E9B0A3 at
//         instruction 0x10; a 16-bit user register at 0x20.
// User registers start at 0. All-ones and every other instruction select BYPASS.
std::vector<TapConfig> default_chain();
// Throws std::invalid_argument with chain_error's text for a chain it rejects.
void set_chain(std::vector<TapConfig> chain);
// Why set_chain would refuse this chain, or "" if it is sound: an IR of 2 to
// 64 bits capturing a value that fits and ends in binary 01; an IDCODE with
// bit 0 set; instructions that fit the IR, are not all ones and are not
// shared; user registers of at least one bit. Bits of a user register's value
// beyond its length are ignored.
std::string chain_error(const std::vector<TapConfig>& chain);

// The level that TDO reads while no TAP drives it (a pull-up makes it 1).
void set_idle_tdo(bool level);
// A TDO line stuck at a level: the adapter reads it at every clock, whatever
// the chain drives (a line shorted to a rail, or a target without power);
// nullopt for a sound line, as after reset().
void set_stuck_tdo(std::optional<bool> level);

// --- faults -----------------------------------------------------------------

// The nth call (counted from 1 since reset) of op does nothing and returns status.
void fail_call(Op op, unsigned nth, FT_STATUS status);

// The nth FT_Write or FT_Read (op is Op::Write or Op::Read) moves at most
// count bytes and still returns FT_OK: a write hands only its first count
// bytes to the chip, a read delivers at most count of the waiting reply bytes
// and leaves the rest waiting.
void short_transfer(Op op, unsigned nth, uint32_t count);

// After this many calls on an open handle (every operation that takes a handle
// but FT_Close), the adapter is unplugged: every later call on the handle
// fails with FT_IO_ERROR, FT_Close still releases the handle, and the device
// list is empty. The calls are counted from this call on; 0 unplugs at once.
void unplug_after(unsigned calls);

// --- interruptions ----------------------------------------------------------

// What stops a run from outside: on Linux SIGINT (Ctrl-C), SIGTERM (kill)
// and SIGHUP (a closed terminal).
enum class Interruption { Interrupt, Terminate, Hangup };

// The interruption arrives during the nth call of op (counted from 1 since
// reset), as one that comes while the call waits for the chip: once the call
// has done its work and made its wire-log line, before it returns. A call
// that fails (fail_call) fails first.
void interrupt_during(Op op, unsigned nth, Interruption which);
// The same during the nth host_sleep_ms, after its wire-log line.
void interrupt_during_sleep(unsigned nth, Interruption which);

// How an interruption reaches the process. On Linux, by default, the signal
// is raised in the process, whose handler has run when raise returns. On
// Windows nothing is sent until the simulated FTD2XX.dll sets its own
// sender. Kept across reset().
using InterruptionSender = void (*)(Interruption which);
void set_interruption_sender(InterruptionSender sender);

// --- replay -----------------------------------------------------------------

// From now on the adapter answers from the wire log read from `log`, opened
// from path (platform/sim/replay.h): reads get the log's R lines in order,
// writes and sleeps are held against its W and S lines, and every other call
// takes the status and result of its line there. The device count is the
// log's: the records listed are the set-up's first ones, and blank records
// past the end of its list. What the log does not hold comes from the set-up
// as before. The whole log is read once and checked first, a line at a time;
// returns false with error saying what is wrong with it. Takes `log`.
bool start_replay(std::FILE* log, const std::string& path, std::string* error);
// Where the run left the log, called once the run has ended: the first write
// or sleep that differed from it, or a W or S line it never reached (both
// make replay_diverged() true), else the read that found no R line left; ""
// when the run followed the log to its end, or made no call at all (it
// ended before it talked to the adapter).
std::string replay_report();
bool replay_diverged();

// --- observation ------------------------------------------------------------

// One line per D2XX call or sleep, in call order:
//   "W 4b 04 1f"   FT_Write, the bytes that reached the chip
//   "R 80"         FT_Read, the bytes delivered ("R" alone when none came)
//   "S 4"          host_sleep_ms, the milliseconds
//   "FT_OpenEx 0x00002111 4 -> 0"   any other call: name, arguments, "->", status, results
// A call that fails with a status other than FT_OK ends its line with " -> N".
std::vector<std::string> wire_log();
std::string wire_log_text();  // every line followed by '\n'
void clear_wire_log();
// Every line is also written to this stream as it is made (nullptr: none).
void set_wire_log_sink(std::FILE* sink);
// The first reason a line could not be written to the sink (errno), 0 while
// every line has gone whole.
int wire_log_sink_error();
// The transfer log: one line per transfer between the host and the chip, in
// order, written to this stream as each is made (nullptr: none):
//   "OUT 3b 06 00 87"         an FT_Write: the bytes the chip took
//   "IN 80 send-immediate"    an FT_Read: the bytes handed over, which the chip
//                             sent at once, all of them having been made before
//                             a send-immediate command (0x87)
//   "IN 80 latency-timer"     the same, sent when the chip's latency timer ran
//                             out (also a read that got nothing: "IN latency-timer")
//   "SLEEP 4"                 a host sleep, in milliseconds
// Calls that fail move nothing and make no line; a replay makes none.
void set_transfer_log_sink(std::FILE* sink);
// The first reason a line could not be written to it (errno), 0 while every
// line has gone whole.
int transfer_log_sink_error();

// Whether wire_log() and sleeps() keep what a run did: on after reset(), for
// tests. A program that only writes the log to its sink turns it off, so that
// nothing of the simulator grows with the length of a run.
void keep_records(bool on);

// Pins of the MPSSE low byte (ADBUS) and high byte (ACBUS); 1 = output.
uint8_t low_levels();
uint8_t low_directions();
uint8_t high_levels();
uint8_t high_directions();
// Every level written to the high byte with 0x82, in order.
std::vector<uint8_t> high_byte_history();

bool device_open();            // a handle is open
unsigned open_count();         // successful FT_OpenEx calls since reset
unsigned close_count();        // FT_Close calls that released a handle
uint32_t opened_location();    // LocId of the last successful FT_OpenEx
uint8_t latency_timer();
uint32_t read_timeout();
uint32_t write_timeout();
uint8_t bit_mode();
uint8_t bit_mask();
bool loopback();               // TDI looped back to TDO inside the chip
uint16_t clock_divisor();
bool divide_by_5();            // the 60 MHz H-series clock divided by five
uint64_t tck_cycles();         // TCK pulses that reached the chain
std::vector<uint32_t> sleeps();  // milliseconds of each host_sleep_ms call
// The milliseconds of every host_sleep_ms since reset(), counted also while
// no records are kept: the time a run spends in its waits, which the
// simulator records rather than takes.
uint64_t slept_ms();

size_t tap_count();
// The IEEE 1149.1 name of a TAP's state: "Test-Logic-Reset", "Run-Test/Idle",
// "Select-DR-Scan", "Capture-DR", "Shift-DR", "Exit1-DR", "Pause-DR",
// "Exit2-DR", "Update-DR", "Select-IR-Scan", "Capture-IR", "Shift-IR",
// "Exit1-IR", "Pause-IR", "Exit2-IR", "Update-IR".
std::string tap_state_name(size_t tap);
uint64_t tap_instruction(size_t tap);  // the instruction in force (latched in Update-IR)
// The held value of the data register that an instruction selects
// (IDCODE, a user register, or BYPASS for any other), bit i in byte i / 8.
std::vector<uint8_t> tap_register(size_t tap, uint64_t instruction);

// Reply bytes made by the engine that no FT_Read has collected yet.
size_t waiting_reply_bytes();
// Bytes of a command cut off at the end of a write, waiting for the rest.
size_t pending_command_bytes();

// One stretch of TCK rising edges with the chain in Shift-DR or Shift-IR, from
// the first such edge to the one that leaves the state: the level of the
// chain's TDO (the last TAP's output) and of TAP 0's TDI at each edge, one bit
// per element in clock order, and whether a command that reads TDO clocked
// every one of those edges.
struct ShiftRecord {
  bool ir = false;
  bool read = true;
  std::vector<uint8_t> tdo;
  std::vector<uint8_t> tdi;
};
// Starts or stops keeping ShiftRecords; not kept after reset().
void record_shifts(bool on);
// The ShiftRecords completed since the last call, oldest first; the list
// starts empty again.
std::vector<ShiftRecord> take_shift_records();
// The stretch that the chain is in the middle of: the shift state not yet
// left, as far as it has come; nothing when the chain is in no shift state
// or the stretches are not kept.
std::optional<ShiftRecord> open_shift_record();

// A stretch of TCK rising edges after each of which TAP 0 (the one nearest
// TDI) was in the same state, by its IEEE 1149.1 name.
struct PathRun {
  std::string state;
  uint64_t clocks = 0;
};
// Starts or stops keeping TAP 0's path; not kept after reset().
void record_tap_path(bool on);
// The runs since the last call, oldest first; the list starts empty again.
std::vector<PathRun> take_tap_path();

// One D2XX call as it ended. For FT_Write and FT_Read: the bytes the caller
// asked to move, the bytes that moved, and for FT_Write the bytes offered.
struct CallRecord {
  Op op = Op::Close;
  FT_STATUS status = FT_OK;
  uint32_t asked = 0;
  uint32_t moved = 0;
  std::vector<uint8_t> offered;
};
// Starts or stops keeping CallRecords; not kept after reset().
void record_calls(bool on);
// The CallRecords made since the last call, in call order; the list starts
// empty again.
std::vector<CallRecord> take_call_records();

}  // namespace sim
