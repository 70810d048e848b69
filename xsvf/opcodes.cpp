#include "xsvf/opcodes.h"

namespace {

constexpr XsvfOperandLayout BYTE = {OPERAND_BYTE, nullptr};
constexpr XsvfOperandLayout STATE = {OPERAND_STATE, nullptr};
constexpr XsvfOperandLayout U32 = {OPERAND_U32, nullptr};
constexpr XsvfOperandLayout IR_LENGTH8 = {OPERAND_IR_LENGTH8, nullptr};
constexpr XsvfOperandLayout IR_LENGTH16 = {OPERAND_IR_LENGTH16, nullptr};
constexpr XsvfOperandLayout IR_VECTOR = {OPERAND_IR_VECTOR, &XsvfRegisters::tdi_value};
constexpr XsvfOperandLayout STEPS = {OPERAND_STEPS, &XsvfRegisters::next_data};
constexpr XsvfOperandLayout TEXT = {OPERAND_TEXT, nullptr};
constexpr XsvfOperandLayout dr_vector(VectorRegister target) { return {OPERAND_DR_VECTOR, target}; }
constexpr XsvfOperandLayout TDI = dr_vector(&XsvfRegisters::tdi_value);
constexpr XsvfOperandLayout EXPECTED = dr_vector(&XsvfRegisters::tdo_expected);

constexpr XsvfProfile SEED = XSVF_PROFILE_SEED;
constexpr XsvfProfile FULL = XSVF_PROFILE_FULL;

// Indexed by opcode; a null mnemonic marks a byte the format does not assign.
constexpr XsvfInstructionLayout INSTRUCTIONS[] = {
    {"XCOMPLETE", SEED, 0, {}},
    {"XTDOMASK", SEED, 1, {dr_vector(&XsvfRegisters::tdo_mask)}},
    {"XSIR", SEED, 2, {IR_LENGTH8, IR_VECTOR}},
    {"XSDR", SEED, 1, {TDI}},
    {"XRUNTEST", SEED, 1, {U32}},
    {nullptr, SEED, 0, {}},
    {nullptr, SEED, 0, {}},
    {"XREPEAT", SEED, 1, {BYTE}},
    {"XSDRSIZE", SEED, 1, {U32}},
    {"XSDRTDO", SEED, 2, {TDI, EXPECTED}},
    {"XSETSDRMASKS", SEED, 2, {dr_vector(&XsvfRegisters::addr_mask), dr_vector(&XsvfRegisters::data_mask)}},
    {"XSDRINC", SEED, 2, {TDI, STEPS}},
    {"XSDRB", SEED, 1, {TDI}},
    {"XSDRC", SEED, 1, {TDI}},
    {"XSDRE", SEED, 1, {TDI}},
    {"XSDRTDOB", SEED, 2, {TDI, EXPECTED}},
    {"XSDRTDOC", SEED, 2, {TDI, EXPECTED}},
    {"XSDRTDOE", SEED, 2, {TDI, EXPECTED}},
    {"XSTATE", SEED, 1, {STATE}},
    {"XENDIR", SEED, 1, {STATE}},
    {"XENDDR", SEED, 1, {STATE}},
    {"XSIR2", SEED, 2, {IR_LENGTH16, IR_VECTOR}},
    {"XCOMMENT", SEED, 1, {TEXT}},
    // The wait state, the end state, then the time in microseconds.
    {"XWAIT", FULL, 3, {STATE, STATE, U32}},
    // The wait state, the end state, the TCK count, then the time in microseconds.
    {"XWAITSTATE", FULL, 4, {STATE, STATE, U32, U32}},
    // The number of attempts of an LSDR.
    {"LCOUNT", FULL, 1, {U32}},
    // The wait state, the TCK count, then the time in microseconds, taken
    // between the attempts of an LSDR.
    {"LDELAY", FULL, 3, {STATE, U32, U32}},
    // A DR scan compared under XTDOMASK, tried again after the LDELAY.
    {"LSDR", FULL, 2, {TDI, EXPECTED}},
    // The test-reset line: 0 ON, 1 OFF, 2 Z, 3 ABSENT.
    {"XTRST", FULL, 1, {BYTE}},
};

constexpr unsigned OPCODES = sizeof INSTRUCTIONS / sizeof INSTRUCTIONS[0];
static_assert(OPCODES == XTRST + 1u);

// One byte; false when the file delivers none.
bool read_byte(std::FILE* file, uint8_t* byte, XsvfOperandValues* values) {
  const int c = std::fgetc(file);
  if (c == EOF) return false;
  *byte = static_cast<uint8_t>(c);
  ++values->bytes;
  return true;
}

// A text up to and including its 0 byte, keeping its start.
RunResult read_text(std::FILE* file, XsvfOperandValues* values, XsvfText* text) {
  uint64_t length = 0;
  for (;;) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      if (text != nullptr) text->length = length;
      return RESULT_READ_ERROR;
    }
    ++values->bytes;
    if (c == 0) break;
    if (text != nullptr && length < XsvfText::HEAD_BYTES) text->head[length] = static_cast<uint8_t>(c);
    ++length;
  }
  if (text != nullptr) text->length = length;
  return RESULT_OK;
}

RunResult read_one(const XsvfOperandLayout& operand, uint32_t length_bits, uint32_t longest_bits,
                   XsvfRegisters& registers, std::FILE* file, XsvfOperandValues* values, XsvfText* text,
                   uint32_t* value) {
  switch (operand.kind) {
    case OPERAND_BYTE:
    case OPERAND_IR_LENGTH8: {
      uint8_t byte = 0;
      values->cut_wanted = 1;
      if (!read_byte(file, &byte, values)) return RESULT_READ_ERROR;
      *value = byte;
      return RESULT_OK;
    }
    case OPERAND_STATE: {
      uint8_t byte = 0;
      values->cut_wanted = 1;
      if (read_byte(file, &byte, values)) {
        *value = byte;
      } else {
        if (std::ferror(file)) return RESULT_READ_ERROR;
        values->state_missing = true;
      }
      return RESULT_OK;
    }
    case OPERAND_IR_LENGTH16: {
      uint8_t high = 0, low = 0;
      values->cut_wanted = 2;
      if (!read_byte(file, &high, values)) return RESULT_READ_ERROR;
      values->cut_got = 1;
      if (!read_byte(file, &low, values)) return RESULT_READ_ERROR;
      *value = uint32_t{high} << 8 | low;
      return RESULT_OK;
    }
    case OPERAND_U32: {
      uint8_t bytes[4];
      values->cut_wanted = sizeof bytes;
      const size_t got = std::fread(bytes, 1, sizeof bytes, file);
      values->bytes += got;
      values->cut_got = static_cast<uint32_t>(got);
      if (got != sizeof bytes) return RESULT_READ_ERROR;
      *value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
      return RESULT_OK;
    }
    case OPERAND_IR_VECTOR:
    case OPERAND_DR_VECTOR:
    case OPERAND_STEPS: {
      values->cut_wanted = length_bits / 8 + (length_bits % 8 != 0);
      uint32_t got = 0;
      const RunResult read = read_vector_into(length_bits, registers.*operand.target, file, &got, longest_bits);
      values->bytes += got;
      values->cut_got = got;
      *value = length_bits;
      return read;
    }
    case OPERAND_TEXT: values->cut_wanted = 0; return read_text(file, values, text);
  }
  return RESULT_READ_ERROR;
}

}  // namespace

const XsvfInstructionLayout* xsvf_instruction(uint8_t opcode) {
  if (opcode >= OPCODES || INSTRUCTIONS[opcode].mnemonic == nullptr) return nullptr;
  return &INSTRUCTIONS[opcode];
}

const XsvfInstructionLayout* played_instruction(uint8_t opcode, XsvfProfile profile) {
  const XsvfInstructionLayout* layout = xsvf_instruction(opcode);
  return layout != nullptr && layout->profile <= profile ? layout : nullptr;
}

RunResult read_operands(const XsvfInstructionLayout& layout, XsvfProfile profile, uint32_t dr_length,
                        XsvfRegisters& registers, std::FILE* file, XsvfOperandValues* values, XsvfText* text) {
  *values = XsvfOperandValues{};
  const uint32_t longest_bits = xsvf_profile_limits(profile).scan.longest_vector_bits;
  for (unsigned i = 0; i < layout.operand_count; ++i) {
    const XsvfOperandLayout& operand = layout.operands[i];
    if (operand.kind == OPERAND_STEPS) break;
    // An IR vector is as long as the length operand that comes right before it.
    const uint32_t length_bits =
        operand.kind == OPERAND_IR_VECTOR && i > 0 ? values->value[i - 1] : dr_length;
    values->cut_got = 0;
    const RunResult read =
        read_one(operand, length_bits, longest_bits, registers, file, values, text, &values->value[i]);
    if (read != RESULT_OK) return read;
    values->read = i + 1;
  }
  values->cut_got = 0;
  values->cut_wanted = 0;
  return RESULT_OK;
}

RunResult read_step_count(std::FILE* file, uint8_t* steps) {
  const int c = std::fgetc(file);
  if (c == EOF) return RESULT_READ_ERROR;
  *steps = static_cast<uint8_t>(c);
  return RESULT_OK;
}

RunResult read_step_data(XsvfProfile profile, uint32_t data_bit_count, XsvfRegisters& registers, std::FILE* file,
                         uint32_t* got) {
  return read_vector_into(data_bit_count, registers.*STEPS.target, file, got,
                          xsvf_profile_limits(profile).scan.longest_vector_bits);
}

TapState xstate_target(XsvfProfile profile, bool have_byte, uint8_t value) {
  if (!have_byte) return TAP_STATE_INVALID;
  if (xsvf_profile_limits(profile).any_xstate) return state_operand(true, value);
  if (value == 0) return TAP_TEST_LOGIC_RESET;
  if (value == 1) return TAP_RUN_TEST_IDLE;
  return TAP_STATE_INVALID;
}

TapState state_operand(bool have_byte, uint8_t value) {
  if (!have_byte || value > TAP_UPDATE_IR) return TAP_STATE_INVALID;
  return static_cast<TapState>(value);
}

TapState end_state_operand(bool have_byte, uint8_t value, TapState pause) {
  if (!have_byte) return TAP_STATE_INVALID;
  if (value == 0) return TAP_RUN_TEST_IDLE;
  if (value == 1) return pause;
  return TAP_STATE_INVALID;
}
