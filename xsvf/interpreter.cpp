#include "xsvf/interpreter.h"

#include "jtag/scan.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "xsvf/registers.h"

namespace {

// Reads one byte into *byte; false when the file delivers none.
bool read_byte(std::FILE* file, uint8_t* byte) {
  const int c = std::fgetc(file);
  if (c == EOF) return false;
  *byte = static_cast<uint8_t>(c);
  return true;
}

class Player {
 public:
  explicit Player(std::FILE* file) : file_(file) {}

  RunResult run() {
    uint8_t opcode = 0;
    while (read_byte(file_, &opcode)) {
      // Progress shows while it happens, not when the run ends.
      std::fputc('.', stdout);
      std::fflush(stdout);
      if (opcode == XCOMPLETE) return RESULT_OK;
      const RunResult result = play(opcode);
      if (result != RESULT_OK) return result;
    }
    // The end of the file ends the run as XCOMPLETE does; a read that failed
    // leaves the rest of the file unknown, which is no success.
    return std::ferror(file_) ? RESULT_READ_ERROR : RESULT_OK;
  }

 private:
  // Reads the instruction's operands through the opcode table, then carries
  // it out.
  RunResult play(uint8_t opcode) {
    const XsvfInstructionLayout* layout = played_instruction(opcode);
    if (layout == nullptr) {
      // The bytes that follow are read as opcodes: an unknown opcode's
      // operands cannot be told apart, so none is skipped.
      print_error("Unknown op code 0x%02x\n", opcode);
      return RESULT_OK;
    }
    XsvfOperandValues operands;
    const RunResult read = read_operands(*layout, settings_.dr_length, xsvf_registers, file_, &operands);
    if (read != RESULT_OK) return read;
    const uint32_t value = operands.value[0];
    const bool have_byte = !operands.state_missing;
    switch (opcode) {
      case XSIR:
      case XSIR2: return ir_scan(value);
      case XSDR:
      case XSDRTDO: return verified_dr_scan();
      case XRUNTEST: settings_.run_test_us = value; return RESULT_OK;
      case XREPEAT: settings_.repeat_count = static_cast<uint8_t>(value); return RESULT_OK;
      case XSDRSIZE:
        if (value > VECTOR_MAX_BITS) return RESULT_DATA_OVERFLOW;
        settings_.dr_length = value;
        return RESULT_OK;
      case XSETSDRMASKS: settings_.data_bit_count = count_mask_bits(settings_.dr_length); return RESULT_OK;
      case XSDRINC: return xsdrinc();
      case XSDRB:
      case XSDRC: return dr_scan(nullptr, TAP_SHIFT_DR);
      case XSDRE: return dr_scan(nullptr, settings_.end_dr);
      case XSDRTDOB:
      case XSDRTDOC: return dr_scan(&xsvf_registers.tdo_expected, TAP_SHIFT_DR);
      case XSDRTDOE: return dr_scan(&xsvf_registers.tdo_expected, settings_.end_dr);
      case XSTATE: return goto_state(xstate_target(have_byte, static_cast<uint8_t>(value)));
      case XENDIR:
        settings_.end_ir = end_state_operand(have_byte, static_cast<uint8_t>(value), TAP_PAUSE_IR);
        return RESULT_OK;
      case XENDDR:
        settings_.end_dr = end_state_operand(have_byte, static_cast<uint8_t>(value), TAP_PAUSE_DR);
        return RESULT_OK;
      default:
        // XTDOMASK and XCOMMENT: reading the operands was all.
        return RESULT_OK;
    }
  }

  RunResult ir_scan(uint32_t length) {
    return scan(xsvf_registers.tdi_value, length, nullptr, nullptr, TAP_SHIFT_IR, settings_.end_ir,
                static_cast<int32_t>(settings_.run_test_us), 0);
  }

  // XSDR, XSDRTDO and every scan of XSDRINC: compared under the mask, with
  // the run-test wait and the repeat count.
  RunResult verified_dr_scan() {
    const XsvfRegisters& r = xsvf_registers;
    return scan(r.tdi_value, settings_.dr_length, &r.tdo_expected, &r.tdo_mask, TAP_SHIFT_DR,
                settings_.end_dr, static_cast<int32_t>(settings_.run_test_us), settings_.repeat_count);
  }

  // The XSDRB to XSDRTDOE family: no mask, no wait, no retries.
  RunResult dr_scan(const Vector* expected, TapState end_state) {
    return scan(xsvf_registers.tdi_value, settings_.dr_length, expected, nullptr, TAP_SHIFT_DR, end_state, 0,
                0);
  }

  // Its start vector is read; the count byte and the steps follow its first scan.
  RunResult xsdrinc() {
    RunResult result = verified_dr_scan();
    if (result != RESULT_OK) return result;
    uint8_t steps = 0;
    result = read_step_count(file_, &steps);
    if (result != RESULT_OK) return result;
    for (unsigned step = 0; step < steps; ++step) {
      result = read_step_data(settings_.data_bit_count, xsvf_registers, file_);
      if (result != RESULT_OK) return result;
      add_address_mask(settings_.dr_length);
      insert_data_bits(settings_.dr_length);
      result = verified_dr_scan();
      if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
  }

  std::FILE* file_;
  XsvfSettings settings_;
};

}  // namespace

RunResult run_xsvf(std::FILE* file) { return Player(file).run(); }
