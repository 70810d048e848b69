// What the XSVF interpreter tells a listener as it plays a file: where each
// instruction starts, what it read and how it ended, and how the run ended.
// Together with the JTAG engine's reports (jtag/observer.h) this is all a
// trace or an explanation needs: nothing is read from the file again.
//
// Nobody listens by default. Each report is made only when run_observer is
// set; otherwise it costs one pointer check.
#pragma once

#include <cstdint>

#include "jtag/jtag_types.h"
#include "xsvf/opcodes.h"

struct XsvfSettings;

// Where an instruction's reading stopped short: the operand, or XSDRINC's
// count byte or step data, that the file could not deliver whole.
struct XsvfCutRead {
  bool happened = false;
  uint64_t offset = 0;      // of the operand's first byte in the file
  uint32_t got = 0;         // bytes the file delivered of it
  uint32_t wanted = 0;      // bytes it takes (0 for a text, whose length is not known)
  bool file_error = false;  // a read failed, as opposed to the file's end
};

struct InstructionReport {
  uint64_t ordinal;  // 1 for the first opcode byte of the file
  uint64_t offset;   // of the opcode byte
  uint8_t opcode;
  const XsvfInstructionLayout* layout;  // nullptr for an unassigned opcode
  // The operands as read; for an unassigned opcode, none.
  const XsvfOperandValues* operands;
  // The run settings after the instruction.
  const XsvfSettings* settings;
  // XSDRINC: its count byte (when it was read) and the steps whose scan was
  // made; steps_read false until the count is read.
  bool steps_read;
  unsigned steps;
  unsigned steps_done;
  XsvfCutRead cut;
  RunResult result;
};

// How a run ended.
enum XsvfRunEnd : uint8_t {
  RUN_END_COMPLETE,           // at XCOMPLETE
  RUN_END_FILE_END,           // the file ended where an opcode was expected
  RUN_END_FILE_ERROR,         // a read failed where an opcode was expected
  RUN_END_INSTRUCTION_FAILED  // an instruction's result other than RESULT_OK
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // An opcode byte has been read; its operands have not.
  virtual void instruction_started(uint64_t /*ordinal*/, uint64_t /*offset*/, uint8_t /*opcode*/) {}
  // The instruction is done, or has failed; every scan it made has been reported.
  virtual void instruction_done(const InstructionReport&) {}
  // The run is over: bytes is how many bytes of the file it read.
  virtual void run_ended(RunResult /*result*/, XsvfRunEnd /*end*/, uint64_t /*bytes*/) {}
};

// The listener, or nullptr.
extern RunObserver* run_observer;
