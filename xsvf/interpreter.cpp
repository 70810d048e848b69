#include "xsvf/interpreter.h"

#include <sys/stat.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#endif

#include "jtag/scan.h"
#include "jtag/wait.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "xsvf/observer.h"
#include "xsvf/profile.h"
#include "xsvf/registers.h"
#include "xsvf/text_probe.h"

RunObserver* run_observer = nullptr;

namespace {

// Reads one byte into *byte; false when the file delivers none.
bool read_byte(std::FILE* file, uint8_t* byte) {
  const int c = std::fgetc(file);
  if (c == EOF) return false;
  *byte = static_cast<uint8_t>(c);
  return true;
}

// Milliseconds on the cheapest clock that serves the dots' cadence: a coarse
// monotonic clock, which ticks every few milliseconds and is read without a
// system call.
uint64_t coarse_now_ms() {
#if defined(_WIN32)
  return GetTickCount64();
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
#endif
}

// The progress dots, one per opcode byte read. They show while the file
// plays, not when the run ends, but without a system call for every opcode:
// each dot goes into standard output's buffer, which is flushed once
// PROGRESS_FLUSH_INTERVAL_MS has passed since the last flush, before a
// run-test wait that sleeps, and when the run ends. A file that is not a
// regular file (a pipe, a terminal) may make the next read wait for its
// writer, who may be waiting for the dot: there every dot is flushed at once.
class Progress {
 public:
  explicit Progress(std::FILE* file) : flush_every_dot_(!regular_file(file)) {}
  ~Progress() { flush(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void dot() {
    std::fputc('.', stdout);
    if (flush_every_dot_) {
      std::fflush(stdout);
      return;
    }
    const uint64_t now = coarse_now_ms();
    if (now - last_flush_ms_ >= PROGRESS_FLUSH_INTERVAL_MS) {
      std::fflush(stdout);
      last_flush_ms_ = now;
    }
  }

  void flush() {
    std::fflush(stdout);
    last_flush_ms_ = coarse_now_ms();
  }

 private:
  static constexpr uint64_t PROGRESS_FLUSH_INTERVAL_MS = 40;

  static bool regular_file(std::FILE* file) {
    struct stat status;
    const int descriptor = fileno(file);
    return descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  }

  const bool flush_every_dot_;
  uint64_t last_flush_ms_ = coarse_now_ms();
};

// The progress of the run under way, which a run-test sleep flushes first.
Progress* sleeping_progress = nullptr;
void flush_progress_before_sleep() {
  if (sleeping_progress != nullptr) sleeping_progress->flush();
}

class Player {
 public:
  Player(std::FILE* file, UnknownOpcodeStop* unknown)
      : file_(file), unknown_(unknown), profile_(xsvf_profile), observer_(run_observer), progress_(file) {
    scan_profile = xsvf_profile_limits(profile_).scan;
    sleeping_progress = &progress_;
    set_sleep_listener(flush_progress_before_sleep);
  }
  ~Player() {
    set_sleep_listener(nullptr);
    sleeping_progress = nullptr;
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  RunResult run() {
    uint8_t opcode = 0;
    while (read_byte(file_, &opcode)) {
      // An interruption is taken between instructions, where every command
      // sent has had its reply.
      stop_if_interrupted();
      progress_.dot();
      if (observer_ != nullptr) start_instruction(opcode);
      if (opcode == XCOMPLETE) {
        const RunResult ended = end_joined_shift();
        if (observer_ != nullptr) end_run(ended, RUN_END_COMPLETE);
        return ended;
      }
      const RunResult result = play(opcode);
      if (result != RESULT_OK) {
        if (result == RESULT_UNKNOWN_OPCODE && unknown_ != nullptr) *unknown_ = {opcode, blanks_only_};
        stop_if_interrupted();
        if (observer_ != nullptr) end_run(result, RUN_END_INSTRUCTION_FAILED);
        return result;
      }
      if (observer_ != nullptr) finish_instruction(RESULT_OK);
      // While the DR length is 0, as at the file's start, the instructions
      // that blanks stand for take no operand byte: every byte read so far
      // was a blank.
      blanks_only_ = blanks_only_ && is_text_blank(opcode);
    }
    // A read that the interruption broke off is no end of the file.
    stop_if_interrupted();
    // The end of the file ends the run as XCOMPLETE does; a read that failed
    // leaves the rest of the file unknown, which is no success.
    const bool failed = std::ferror(file_) != 0;
    const RunResult result = failed ? RESULT_READ_ERROR : end_joined_shift();
    if (observer_ != nullptr) {
      cut_ = XsvfCutRead{};
      end_run(result, failed ? RUN_END_FILE_ERROR : RUN_END_FILE_END);
    }
    return result;
  }

 private:
  // Reads the instruction's operands through the opcode table, then carries
  // it out.
  RunResult play(uint8_t opcode) {
    const XsvfInstructionLayout* layout = played_instruction(opcode, profile_);
    if (layout == nullptr) {
      // Where its operands end cannot be known: any byte after it read as an
      // opcode could be one of them, so the run ends here.
      print_error("Unknown op code 0x%02x\n", opcode);
      return RESULT_UNKNOWN_OPCODE;
    }
    XsvfOperandValues& operands = operands_;
    const RunResult read =
        read_operands(*layout, profile_, settings_.dr_length, xsvf_registers, file_, &operands);
    if (observer_ != nullptr) count_operand_bytes(read);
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
        if (value > scan_profile.longest_vector_bits) return RESULT_DATA_OVERFLOW;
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
      case XSTATE: return xstate(xstate_target(profile_, have_byte, static_cast<uint8_t>(value)));
      case XENDIR:
        settings_.end_ir = end_state_operand(have_byte, static_cast<uint8_t>(value), TAP_PAUSE_IR);
        return RESULT_OK;
      case XENDDR:
        settings_.end_dr = end_state_operand(have_byte, static_cast<uint8_t>(value), TAP_PAUSE_DR);
        return RESULT_OK;
      case XWAIT: return wait(operands.value[0], operands.value[1], 0, operands.value[2]);
      case XWAITSTATE: return wait(operands.value[0], operands.value[1], operands.value[2], operands.value[3]);
      case LCOUNT: settings_.loop_count = value; return RESULT_OK;
      case LDELAY:
        settings_.has_loop_delay = true;
        settings_.loop_delay = {state_operand(true, static_cast<uint8_t>(value)), operands.value[1],
                                operands.value[2]};
        return RESULT_OK;
      case LSDR: return lsdr();
      case XTRST: return xtrst(static_cast<uint8_t>(value));
      default:
        // XTDOMASK and XCOMMENT: reading the operands was all.
        return RESULT_OK;
    }
  }

  // XSTATE: in the seed profile a move to Test-Logic-Reset or Run-Test/Idle.
  // In the full profile, first the rest of a joined shift, sent before the
  // TAP leaves it; then the five-bit reset for 0, whatever the record says,
  // or a move to any other state: one TMS step to a neighbour, else the
  // walker's path.
  RunResult xstate(TapState target) {
    if (profile_ == XSVF_PROFILE_SEED) return goto_state(target);
    const RunResult ended = end_joined_shift();
    if (ended != RESULT_OK) return ended;
    if (target == TAP_TEST_LOGIC_RESET) {
      reset_tap();
      return RESULT_OK;
    }
    return goto_any_state(target);
  }

  // XWAIT and XWAITSTATE: to the wait state, TCK clocked there, at least the
  // time asked, then on to the end state.
  RunResult wait(uint32_t wait_state, uint32_t end_state, uint32_t tck_cycles, uint32_t wait_us) {
    RunResult result = end_joined_shift();
    if (result != RESULT_OK) return result;
    result = wait_in_state(state_operand(true, static_cast<uint8_t>(wait_state)), tck_cycles, wait_us);
    if (result != RESULT_OK) return result;
    return goto_any_state(state_operand(true, static_cast<uint8_t>(end_state)));
  }

  // LSDR: a DR scan compared under XTDOMASK, made LCOUNT times at most, with
  // the LDELAY between the attempts, ending in the XENDDR state.
  RunResult lsdr() {
    registers_hold(xsvf_registers, settings_.dr_length);
    const XsvfRegisters& r = xsvf_registers;
    const uint32_t retries = settings_.loop_count == 0 ? 0 : settings_.loop_count - 1;
    return scan_bits(r.tdi_value.data(), settings_.dr_length, r.tdo_expected.data(), r.tdo_mask.data(),
                     TAP_SHIFT_DR, settings_.end_dr, 0, retries,
                     settings_.has_loop_delay ? &settings_.loop_delay : nullptr);
  }

  // XTRST: OFF and ABSENT ask for nothing the adapter must do; any other mode
  // for the test-reset line, which its pin map does not have.
  RunResult xtrst(uint8_t mode) {
    if (mode == XTRST_OFF || mode == XTRST_ABSENT) return RESULT_OK;
    if (mode == XTRST_ON || mode == XTRST_Z) {
      print_error("XTRST %s: the adapter has no TRST line\n", mode == XTRST_ON ? "ON" : "Z");
    } else {
      print_error("XTRST %u: no such mode, and the adapter has no TRST line\n", static_cast<unsigned>(mode));
    }
    return RESULT_NO_TRST;
  }

  RunResult ir_scan(uint32_t length) {
    return scan_bits(xsvf_registers.tdi_value.data(), length, nullptr, nullptr, TAP_SHIFT_IR, settings_.end_ir,
                     static_cast<int32_t>(settings_.run_test_us), 0);
  }

  // XSDR, XSDRTDO and every scan of XSDRINC: compared under the mask, with
  // the run-test wait and the repeat count.
  RunResult verified_dr_scan() {
    registers_hold(xsvf_registers, settings_.dr_length);
    const XsvfRegisters& r = xsvf_registers;
    return scan_bits(r.tdi_value.data(), settings_.dr_length, r.tdo_expected.data(), r.tdo_mask.data(),
                     TAP_SHIFT_DR, settings_.end_dr, static_cast<int32_t>(settings_.run_test_us),
                     settings_.repeat_count);
  }

  // The XSDRB to XSDRTDOE family: no mask, no wait, no retries.
  RunResult dr_scan(const XsvfRegister* expected, TapState end_state) {
    registers_hold(xsvf_registers, settings_.dr_length);
    return scan_bits(xsvf_registers.tdi_value.data(), settings_.dr_length,
                     expected != nullptr ? expected->data() : nullptr, nullptr, TAP_SHIFT_DR, end_state, 0, 0);
  }

  // Its start vector is read; the count byte and the steps follow its first scan.
  RunResult xsdrinc() {
    RunResult result = verified_dr_scan();
    if (result != RESULT_OK) return result;
    uint8_t steps = 0;
    result = read_step_count(file_, &steps);
    if (observer_ != nullptr) count_step_read(result, result == RESULT_OK ? 1 : 0, 1);
    if (result != RESULT_OK) return result;
    if (observer_ != nullptr) {
      steps_read_ = true;
      steps_ = steps;
    }
    for (unsigned step = 0; step < steps; ++step) {
      uint32_t got = 0;
      result = read_step_data(profile_, settings_.data_bit_count, xsvf_registers, file_, &got);
      if (observer_ != nullptr) count_step_read(result, got, (settings_.data_bit_count + 7) / 8);
      if (result != RESULT_OK) return result;
      add_address_mask(settings_.dr_length);
      insert_data_bits(settings_.dr_length);
      result = verified_dr_scan();
      if (result != RESULT_OK) return result;
      if (observer_ != nullptr) ++steps_done_;
    }
    return RESULT_OK;
  }

  // The listener's bookkeeping, kept only while someone listens.

  void start_instruction(uint8_t opcode) {
    ++ordinal_;
    offset_ = bytes_;
    ++bytes_;
    opcode_ = opcode;
    layout_ = played_instruction(opcode, profile_);
    operands_ = XsvfOperandValues{};
    steps_read_ = false;
    steps_ = 0;
    steps_done_ = 0;
    cut_ = XsvfCutRead{};
    observer_->instruction_started(ordinal_, offset_, opcode);
  }

  // The bytes that read_operands took, and where it stopped when an operand
  // came short.
  void count_operand_bytes(RunResult read) {
    const uint64_t first_operand = bytes_;
    bytes_ += operands_.bytes;
    if (read != RESULT_READ_ERROR) return;
    cut_.happened = true;
    cut_.file_error = std::ferror(file_) != 0;
    const bool text =
        operands_.read < layout_->operand_count && layout_->operands[operands_.read].kind == OPERAND_TEXT;
    if (text) {
      // A text is the only operand of XCOMMENT, and its bytes are not counted
      // apart from the others'.
      cut_.offset = first_operand;
      cut_.got = static_cast<uint32_t>(operands_.bytes);
      cut_.wanted = 0;
    } else {
      cut_.offset = bytes_ - operands_.cut_got;
      cut_.got = operands_.cut_got;
      cut_.wanted = operands_.cut_wanted;
    }
  }

  // XSDRINC's count byte or the data of one step: got of wanted bytes.
  void count_step_read(RunResult read, uint32_t got, uint32_t wanted) {
    bytes_ += got;
    if (read != RESULT_READ_ERROR) return;
    cut_ = {true, bytes_ - got, got, wanted, std::ferror(file_) != 0};
  }

  void finish_instruction(RunResult result) {
    InstructionReport report{};
    report.ordinal = ordinal_;
    report.offset = offset_;
    report.opcode = opcode_;
    report.layout = layout_;
    report.operands = layout_ != nullptr ? &operands_ : nullptr;
    report.settings = &settings_;
    report.steps_read = steps_read_;
    report.steps = steps_;
    report.steps_done = steps_done_;
    report.cut = cut_;
    report.result = result;
    observer_->instruction_done(report);
  }

  void end_run(RunResult result, XsvfRunEnd end) {
    if (end != RUN_END_FILE_END && end != RUN_END_FILE_ERROR) finish_instruction(result);
    observer_->run_ended(result, end, bytes_);
  }

  std::FILE* file_;
  UnknownOpcodeStop* unknown_;
  bool blanks_only_ = true;
  const XsvfProfile profile_;
  XsvfSettings settings_;
  RunObserver* observer_;
  Progress progress_;
  XsvfOperandValues operands_;
  const XsvfInstructionLayout* layout_ = nullptr;
  uint64_t ordinal_ = 0;
  uint64_t offset_ = 0;
  uint64_t bytes_ = 0;
  uint8_t opcode_ = 0;
  bool steps_read_ = false;
  unsigned steps_ = 0;
  unsigned steps_done_ = 0;
  XsvfCutRead cut_;
};

}  // namespace

RunResult run_xsvf(std::FILE* file, UnknownOpcodeStop* unknown) { return Player(file, unknown).run(); }
