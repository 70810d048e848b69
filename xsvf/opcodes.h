// The XSVF instruction set: every opcode's mnemonic, the lowest profile that
// plays it, the operands that follow it in the file, in order, and the one
// reader of those operands. The interpreter reads every instruction through
// read_operands, and so does selvor-inspect, so that a listing and a run end
// each instruction at the same byte; the SVF converter writes every
// instruction by these layouts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "jtag/jtag_types.h"
#include "xsvf/profile.h"
#include "xsvf/registers.h"

// XSVF opcodes.
enum XsvfOpcode : uint8_t {
  XCOMPLETE = 0x00,
  XTDOMASK = 0x01,
  XSIR = 0x02,
  XSDR = 0x03,
  XRUNTEST = 0x04,
  XREPEAT = 0x07,
  XSDRSIZE = 0x08,
  XSDRTDO = 0x09,
  XSETSDRMASKS = 0x0A,
  XSDRINC = 0x0B,
  XSDRB = 0x0C,
  XSDRC = 0x0D,
  XSDRE = 0x0E,
  XSDRTDOB = 0x0F,
  XSDRTDOC = 0x10,
  XSDRTDOE = 0x11,
  XSTATE = 0x12,
  XENDIR = 0x13,
  XENDDR = 0x14,
  XSIR2 = 0x15,
  XCOMMENT = 0x16,
  XWAIT = 0x17,
  XWAITSTATE = 0x18,
  LCOUNT = 0x19,
  LDELAY = 0x1A,
  LSDR = 0x1B,
  XTRST = 0x1C,
};

// What an operand is, and so how many bytes of the file it takes.
enum XsvfOperandKind : uint8_t {
  OPERAND_BYTE,         // one unsigned byte
  OPERAND_STATE,        // one byte naming a TAP state; a file that ends before it is no read error
  OPERAND_U32,          // a 32-bit integer, most significant byte first
  OPERAND_IR_LENGTH8,   // the bit length of the vector after it, one byte
  OPERAND_IR_LENGTH16,  // the same as a 16-bit integer, most significant byte first
  OPERAND_IR_VECTOR,    // a vector of the length before it
  OPERAND_DR_VECTOR,    // a vector of the XSDRSIZE length
  // XSDRINC's steps, read once its first scan is done: a count byte N, then N
  // vectors of as many bits as the last XSETSDRMASKS data mask has 1-bits,
  // each into next_data (read_step_count, read_step_data).
  OPERAND_STEPS,
  OPERAND_TEXT,  // bytes up to and including the first 0 byte
};

struct XsvfOperandLayout {
  XsvfOperandKind kind;
  VectorRegister target;  // the register a vector is loaded into; nullptr for the others
};

constexpr unsigned XSVF_MOST_OPERANDS = 4;

struct XsvfInstructionLayout {
  const char* mnemonic;
  // The lowest profile that plays it. A profile below it handles the opcode
  // as unassigned: a run ends at its opcode byte, and its operands are never
  // read.
  XsvfProfile profile;
  unsigned operand_count;
  XsvfOperandLayout operands[XSVF_MOST_OPERANDS];
};

// The layout of an opcode in the XSVF format; nullptr for a byte that the
// format does not assign (0x05, 0x06, 0x1D up).
const XsvfInstructionLayout* xsvf_instruction(uint8_t opcode);

// The layout of an opcode that the profile plays; nullptr for one that it
// handles as unassigned (in the seed profile 0x05, 0x06 and 0x17 up; in the
// full profile 0x05, 0x06 and 0x1D up), at which a run ends with
// RESULT_UNKNOWN_OPCODE.
const XsvfInstructionLayout* played_instruction(uint8_t opcode, XsvfProfile profile);

// The start of a text operand and its length, for showing it.
struct XsvfText {
  static constexpr unsigned HEAD_BYTES = 64;
  uint8_t head[HEAD_BYTES] = {};
  uint64_t length = 0;  // bytes before its 0 byte, or before the end of the file
};

// The operands of one instruction as read.
struct XsvfOperandValues {
  unsigned read = 0;  // operands read whole, in layout order
  // For each operand read: a byte or an integer, its value; a vector, its
  // length in bits; a text, 0 (its length is in XsvfText). A missing state
  // byte is 0 here.
  uint32_t value[XSVF_MOST_OPERANDS] = {};
  bool state_missing = false;  // a state operand that the file did not deliver
  uint64_t bytes = 0;          // every byte taken from the file, also of an operand cut short
  uint32_t cut_got = 0;        // of an operand cut short (index `read`): the bytes the file delivered
  uint32_t cut_wanted = 0;     // and the bytes it takes (a text: 0, no length is known)
};

// Reads the operands with which an instruction starts, in file order, each
// whole before the next: every operand of the layout before OPERAND_STEPS.
// A DR vector is dr_length bits long, an IR vector as long as the length
// operand before it; each goes into its layout's register of `registers`.
// Returns RESULT_OK; RESULT_DATA_OVERFLOW for a vector above the profile's
// longest (96 bits in the seed profile; none of its bytes read);
// RESULT_READ_ERROR for an operand that the file cannot deliver whole, or a
// failed read. A state byte that the file does not deliver at its end is no
// error: state_missing tells it. `text`, when given, receives a text
// operand's start and length.
RunResult read_operands(const XsvfInstructionLayout& layout, XsvfProfile profile, uint32_t dr_length,
                        XsvfRegisters& registers, std::FILE* file, XsvfOperandValues* values,
                        XsvfText* text = nullptr);

// XSDRINC's count byte. RESULT_READ_ERROR when the file has none.
RunResult read_step_count(std::FILE* file, uint8_t* steps);

// One XSDRINC step's data vector of data_bit_count bits into next_data, as
// read_vector_into reads it.
RunResult read_step_data(XsvfProfile profile, uint32_t data_bit_count, XsvfRegisters& registers, std::FILE* file,
                         uint32_t* got = nullptr);

// The state an XSTATE operand requests: in the seed profile 0 Test-Logic-Reset
// and 1 Run-Test/Idle; in the full profile any of the sixteen. Any other
// value, or no byte at all (have_byte false), TAP_STATE_INVALID, which the
// walker refuses.
TapState xstate_target(XsvfProfile profile, bool have_byte, uint8_t value);

// The state a wait's state operand names (XWAIT, XWAITSTATE, LDELAY): any of
// the sixteen; any other value, or no byte at all, TAP_STATE_INVALID.
TapState state_operand(bool have_byte, uint8_t value);

// The end state an XENDIR or XENDDR operand stores: 0 Run-Test/Idle, 1 the
// register's Pause state (pause); any other value, or no byte at all,
// TAP_STATE_INVALID, which the walker refuses at the next scan that ends there.
TapState end_state_operand(bool have_byte, uint8_t value, TapState pause);
