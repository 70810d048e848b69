// Two readings of an XSVF file without an adapter, for selvor-inspect.
//
// PlayerReading reads the file exactly as the interpreter does in a profile,
// through the same opcode table and operand reader, and follows what the run
// would do with the scan engine's own count of its work (scan_work): where
// each instruction ends, where the run stops as far as the file alone decides
// it, and what it asks of the adapter. FileReading reads the file as the XSVF
// format lays it out, without the player's limits (every instruction with its
// operands, vectors of any length, any state), so that every place where the
// two differ can be named.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "jtag/jtag_types.h"
#include "jtag/scan.h"
#include "xsvf/interpreter.h"
#include "xsvf/opcodes.h"
#include "xsvf/registers.h"

// How a run of the file ends, as far as the file alone decides it. A compare
// whose outcome depends on the chain's TDO is taken to pass.
enum PlayStop : uint8_t {
  PLAY_GOES_ON,            // the run has not ended
  PLAY_COMPLETE,           // XCOMPLETE: RESULT_OK
  PLAY_UNKNOWN_OPCODE,     // an opcode the profile does not play (seed: XWAIT up): RESULT_UNKNOWN_OPCODE
  PLAY_END_OF_FILE,        // the file ended where an opcode was due: RESULT_OK
  PLAY_READ_FAILED,        // a read of the file failed: RESULT_READ_ERROR
  PLAY_OPERAND_CUT,        // the file ended inside an operand: RESULT_READ_ERROR
  PLAY_LENGTH_ABOVE_96,    // XSDRSIZE, XSIR or XSIR2 above the profile's longest vector: RESULT_DATA_OVERFLOW
  PLAY_STATE_REFUSED,      // XSTATE to a state the profile does not go to, or without its byte: RESULT_ILLEGAL_STATE
  PLAY_END_STATE_REFUSED,  // a scan that must end in an invalid XENDIR or XENDDR state: RESULT_ILLEGAL_STATE
  PLAY_QUEUE_FULL,         // a joined shift past the TDI queue: RESULT_DATA_OVERFLOW
  PLAY_COMPARE_NEVER_PASSES,  // a compare of bits that the capture always holds at 0: RESULT_TDO_MISMATCH
  PLAY_WAIT_REFUSED,       // a wait in no state, or with TCK clocks where TMS cannot hold: RESULT_ILLEGAL_STATE
  PLAY_NO_TRST,            // XTRST ON, Z or a mode of none: RESULT_NO_TRST
};

// The run's result for a way of ending.
RunResult play_stop_result(PlayStop stop);

// The bytes of a file after the point where the player stops: of a regular
// file, all of them; of a pipe or a device, which may never end, at most
// REST_COUNT_BOUND (at_least: there may be more).
constexpr uint64_t REST_COUNT_BOUND = uint64_t{1} << 24;
struct RestCount {
  uint64_t bytes = 0;
  bool at_least = false;
};

// The most steps an XSDRINC count byte can ask for.
constexpr unsigned XSDRINC_MOST_STEPS = 255;

// A vector longer than this is kept, and listed, by its ends alone: its
// lowest and highest LISTED_END_BYTES bytes.
constexpr uint32_t LISTED_VECTOR_BITS = 4096;
constexpr uint32_t LISTED_END_BYTES = 32;

// A vector operand as read, for the listing.
struct ListedVector {
  uint32_t bits = 0;
  // Least significant byte first: every byte, or (cut) the lowest
  // LISTED_END_BYTES and then the highest LISTED_END_BYTES.
  std::vector<uint8_t> bytes;
  bool cut = false;

  void take(const uint8_t* vector, uint32_t length_bits);
};

// One instruction as the player reads it.
struct PlayedInstruction {
  uint64_t ordinal = 0;  // 1 for the first opcode byte read
  uint64_t offset = 0;   // of its opcode byte
  uint64_t end = 0;      // just past the last byte the player takes for it
  uint8_t opcode = 0;
  const XsvfInstructionLayout* layout = nullptr;  // nullptr: handled as an unassigned opcode
  XsvfOperandValues operands;
  ListedVector vectors[XSVF_MOST_OPERANDS];  // each vector operand as loaded
  XsvfText text;
  // XSDRINC: its count byte (once read) and the data vectors read whole.
  bool steps_read = false;
  unsigned steps = 0;
  unsigned steps_done = 0;
  unsigned data_bits = 0;  // the length of each data vector
  ListedVector step_data[XSDRINC_MOST_STEPS];
  uint32_t step_cut_got = 0;     // of a count byte or data vector cut short: the bytes delivered
  uint32_t step_cut_wanted = 0;  // and the bytes it takes
  unsigned scans = 0;            // scans made for it, the one that ended the run included
  PlayStop stop = PLAY_GOES_ON;  // how the run ends at this instruction

  // Back to a fresh record, but for step_data, which only steps_done of
  // counts (it is large, and a file may hold millions of instructions).
  void clear();
};

// A compare that fails at every attempt: the instruction and what its scan
// then costs from its first attempt to the end of the run.
struct FailingCompare {
  bool found = false;
  uint64_t ordinal = 0;
  uint64_t offset = 0;
  uint8_t opcode = 0;
  unsigned attempts = 0;
  int32_t run_test_us = 0;
  // LSDR: its LDELAY between attempts, when it has one.
  bool has_delay = false;
  RetryDelay delay = {TAP_RUN_TEST_IDLE, 0, 0};
  AdapterWork work;
};

class PlayerReading {
 public:
  explicit PlayerReading(std::FILE* file, XsvfProfile profile = XSVF_PROFILE_SEED)
      : file_(file), profile_(profile), limits_(xsvf_profile_limits(profile)) {
    engine_.profile = limits_.scan;
  }

  // Reads the next instruction. False once the run has ended: at the end of
  // the file where an opcode was due, after the instruction that ended it, or
  // after a failed read (stop() then tells how).
  bool next(PlayedInstruction* instruction);

  PlayStop stop() const { return stop_; }
  XsvfProfile profile() const { return profile_; }
  // The vector registers as the player holds them after the last instruction.
  const XsvfRegisters& registers() const { return registers_; }
  uint64_t opcodes() const { return opcodes_; }        // opcode bytes read: the run's dots
  uint64_t bytes_read() const { return bytes_read_; }  // every byte the player takes from the file
  // The work asked of the adapter so far, every compare passing at its first
  // attempt except one that can never pass.
  const AdapterWork& work() const { return work_; }
  uint64_t scans() const { return scans_; }  // scans that shift at least one bit
  uint64_t compared_scans() const { return compared_scans_; }
  // Of the compares that the chain's TDO can make fail, the one whose
  // failure makes the run wait longest (the first of equals).
  const FailingCompare& slowest_failure() const { return slowest_; }

  // Reads the rest of the file, which the player never reads, and counts its
  // bytes. False when a read failed.
  bool count_rest(RestCount* rest);

 private:
  void play(PlayedInstruction* instruction);
  void read_failed_or(PlayedInstruction* instruction, PlayStop stop);
  void scan(PlayedInstruction* instruction, uint32_t length_bits, const uint8_t* expected, const uint8_t* mask,
            TapState shift_state, TapState end_state, int32_t run_test_us, uint32_t retries,
            const RetryDelay* delay = nullptr);
  void verified_dr_scan(PlayedInstruction* instruction);
  void xsdrinc(PlayedInstruction* instruction);
  void xstate(PlayedInstruction* instruction, TapState target);
  void wait(PlayedInstruction* instruction, uint32_t wait_state, uint32_t end_state, uint32_t tck_cycles,
            uint32_t wait_us);

  std::FILE* file_;
  XsvfProfile profile_;
  const XsvfProfileLimits& limits_;
  XsvfSettings settings_;
  XsvfRegisters registers_{};
  ScanWorkState engine_;
  AdapterWork work_;
  PlayStop stop_ = PLAY_GOES_ON;
  uint64_t opcodes_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t scans_ = 0;
  uint64_t compared_scans_ = 0;
  FailingCompare slowest_;
};

// A joined shift that XSDRB, XSDRC, XSDRTDOB or XSDRTDOC began and no XSDRE
// or XSDRTDOE has closed: its bits so far and the scan that began it.
struct OpenShift {
  uint64_t bits = 0;  // 0: none
  uint64_t ordinal = 0;
  uint64_t offset = 0;
  uint8_t opcode = 0;
};

// One instruction as the XSVF format lays it out.
struct FileInstruction {
  uint64_t ordinal = 0;
  uint64_t offset = 0;
  uint64_t end = 0;
  uint8_t opcode = 0;
  const XsvfInstructionLayout* layout = nullptr;  // nullptr: a byte the format does not assign
  unsigned read = 0;                              // operands read whole
  uint64_t value[XSVF_MOST_OPERANDS] = {};        // a byte or an integer; a vector's length in bits
  bool cut = false;                               // operand `read` (or XSDRINC's steps) ends with the file
  uint64_t cut_got = 0;
  uint64_t cut_wanted = 0;  // 0 for a text, whose length is not known
  // XSDRINC: its count and the length of each data vector.
  bool steps_read = false;
  unsigned steps = 0;
  uint64_t data_bits = 0;
  // A scan that takes the joined shift it belongs to past the TDI queue
  // (the first in that shift): the shift's length in bits with it.
  bool passes_queue = false;
  uint64_t joined_bits = 0;
  // An IR scan, XSTATE or XCOMPLETE that comes while a joined shift is open:
  // that shift (named once). Its bits go ahead of the IR scan's into the
  // instruction register, after XSTATE ahead of the next scan's, and at
  // XCOMPLETE nowhere.
  OpenShift left_open;
};

class FileReading {
 public:
  explicit FileReading(std::FILE* file) : file_(file) {}

  // Reads the next instruction; false at the end of the file, after
  // XCOMPLETE, after a byte that the format does not assign (where the
  // operands of what it stands for end cannot be known), after an
  // instruction cut off by the end of the file, or after a failed read.
  bool next(FileInstruction* instruction);

  // Reads the rest of the file after XCOMPLETE and counts its bytes. False
  // when a read failed.
  bool count_rest(RestCount* rest);

  // The joined shift still open where the file's reading ended, unless an
  // instruction has named it already.
  OpenShift open_shift() const { return shift_named_ ? OpenShift{} : shift_; }

  bool complete() const { return complete_; }        // XCOMPLETE was read
  bool unassigned() const { return unassigned_; }    // a byte that the format does not assign was read
  bool read_failed() const { return read_failed_; }  // a read of the file failed
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  // Each of these ends the instruction (through cut) and returns false when
  // the file ends inside what it reads.
  bool read_bytes(uint64_t count, uint64_t* got, bool count_ones);
  bool read_number(FileInstruction* instruction, unsigned width, uint64_t* value);
  bool read_vector(FileInstruction* instruction, uint64_t length_bits, bool count_ones);
  bool cut(FileInstruction* instruction, uint64_t got, uint64_t wanted);
  void joined_scan(FileInstruction* instruction, uint64_t length_bits, bool leaves_shift);
  void leave_shift(FileInstruction* instruction);

  std::FILE* file_;
  uint64_t ordinal_ = 0;
  uint64_t bytes_read_ = 0;
  bool done_ = false;
  bool complete_ = false;
  bool unassigned_ = false;
  bool read_failed_ = false;
  uint64_t dr_length_ = 0;
  uint64_t data_bits_ = 0;
  uint64_t ones_ = 0;  // 1-bits of the bytes that read_bytes counts
  uint64_t queued_bits_ = 0;
  bool queue_passed_ = false;
  OpenShift shift_;  // the joined shift that the queued bits belong to
  bool shift_named_ = false;
};
