#include "xsvf/inspect.h"

#include <sys/stat.h>

#include <bit>

namespace {

uint32_t vector_bytes(uint32_t length_bits) { return length_bits / 8 + (length_bits % 8 != 0); }

// What a scan's compare can come to before any TDO is known.
struct CompareOutlook {
  bool can_fail = false;      // some compared bit is one that the chain's TDO sets
  bool never_passes = false;  // some compared bit is one that the capture always holds at 0
};

// A scan that leaves its shift state with an empty TDI queue compares whole
// bytes: the bits of the top byte above the vector take part too, and the
// capture of a single vector holds 0 there. One that closes a joined shift
// compares its own bits alone (the scan engine's piece_differs).
CompareOutlook outlook(uint32_t length_bits, const uint8_t* expected, const uint8_t* mask, bool joined) {
  CompareOutlook result;
  if (joined) {
    if (mask == nullptr) {
      result.can_fail = length_bits != 0;
    } else {
      const CompareSpan compared = compared_span(mask, length_bits);
      result.can_fail = compared.from < compared.to;
    }
    return result;
  }
  const uint32_t n = vector_bytes(length_bits);
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t compared = mask != nullptr ? mask[j] : 0xFF;
    const bool top_partial = j + 1 == n && length_bits % 8 != 0;
    const uint8_t within = top_partial ? static_cast<uint8_t>((1u << (length_bits % 8)) - 1) : 0xFF;
    if (compared & within) result.can_fail = true;
    if (expected[j] & compared & static_cast<uint8_t>(~within)) result.never_passes = true;
  }
  return result;
}

// The waits first, then the reads, then the clocking: what takes longest on
// any adapter.
bool slower(const AdapterWork& a, const AdapterWork& b) {
  if (a.sleep_ms != b.sleep_ms) return a.sleep_ms > b.sleep_ms;
  if (a.reads != b.reads) return a.reads > b.reads;
  return a.tck_cycles > b.tck_cycles;
}

PlayStop stop_for_scan(RunResult result) {
  switch (result) {
    case RESULT_OK: return PLAY_GOES_ON;
    case RESULT_DATA_OVERFLOW: return PLAY_QUEUE_FULL;
    case RESULT_ILLEGAL_STATE: return PLAY_END_STATE_REFUSED;
    case RESULT_TDO_MISMATCH: return PLAY_COMPARE_NEVER_PASSES;
    case RESULT_READ_ERROR:
    case RESULT_UNKNOWN_OPCODE:
    case RESULT_NO_TRST: break;
  }
  return PLAY_READ_FAILED;
}

bool is_vector(XsvfOperandKind kind) {
  return kind == OPERAND_IR_VECTOR || kind == OPERAND_DR_VECTOR || kind == OPERAND_STEPS;
}

}  // namespace

void ListedVector::take(const uint8_t* vector, uint32_t length_bits) {
  bits = length_bits;
  const uint32_t n = vector_bytes(length_bits);
  cut = length_bits > LISTED_VECTOR_BITS;
  if (!cut) {
    bytes.assign(vector, vector + n);
    return;
  }
  bytes.assign(vector, vector + LISTED_END_BYTES);
  bytes.insert(bytes.end(), vector + n - LISTED_END_BYTES, vector + n);
}

RunResult play_stop_result(PlayStop stop) {
  switch (stop) {
    case PLAY_GOES_ON:
    case PLAY_COMPLETE:
    case PLAY_END_OF_FILE: return RESULT_OK;
    case PLAY_READ_FAILED:
    case PLAY_OPERAND_CUT: return RESULT_READ_ERROR;
    case PLAY_LENGTH_ABOVE_96:
    case PLAY_QUEUE_FULL: return RESULT_DATA_OVERFLOW;
    case PLAY_STATE_REFUSED:
    case PLAY_END_STATE_REFUSED: return RESULT_ILLEGAL_STATE;
    case PLAY_COMPARE_NEVER_PASSES: return RESULT_TDO_MISMATCH;
    case PLAY_UNKNOWN_OPCODE: return RESULT_UNKNOWN_OPCODE;
    case PLAY_WAIT_REFUSED: return RESULT_ILLEGAL_STATE;
    case PLAY_NO_TRST: return RESULT_NO_TRST;
  }
  return RESULT_READ_ERROR;
}

void PlayedInstruction::clear() {
  ordinal = 0;
  offset = 0;
  end = 0;
  opcode = 0;
  layout = nullptr;
  operands = XsvfOperandValues{};
  for (ListedVector& vector : vectors) {
    vector.bits = 0;
    vector.bytes.clear();
    vector.cut = false;
  }
  text = XsvfText{};
  steps_read = false;
  steps = 0;
  steps_done = 0;
  data_bits = 0;
  step_cut_got = 0;
  step_cut_wanted = 0;
  scans = 0;
  stop = PLAY_GOES_ON;
}

bool PlayerReading::next(PlayedInstruction* instruction) {
  if (stop_ != PLAY_GOES_ON) return false;
  const int c = std::fgetc(file_);
  if (c == EOF) {
    stop_ = std::ferror(file_) ? PLAY_READ_FAILED : PLAY_END_OF_FILE;
    // The end of the file sends the bits of a joined shift still queued.
    if (stop_ == PLAY_END_OF_FILE) end_joined_shift_work(&engine_, &work_);
    return false;
  }
  instruction->clear();
  instruction->ordinal = ++opcodes_;
  instruction->offset = bytes_read_++;
  instruction->opcode = static_cast<uint8_t>(c);
  instruction->layout = played_instruction(instruction->opcode, profile_);
  if (instruction->opcode == XCOMPLETE) {
    end_joined_shift_work(&engine_, &work_);
    instruction->stop = PLAY_COMPLETE;
  } else if (instruction->layout == nullptr) {
    instruction->stop = PLAY_UNKNOWN_OPCODE;
  } else {
    play(instruction);
  }
  instruction->end = bytes_read_;
  stop_ = instruction->stop;
  return true;
}

void PlayerReading::read_failed_or(PlayedInstruction* instruction, PlayStop stop) {
  instruction->stop = std::ferror(file_) ? PLAY_READ_FAILED : stop;
}

// The interpreter's steps for one instruction (xsvf/interpreter.cpp), with
// the scan engine's count of its work in place of the scans.
void PlayerReading::play(PlayedInstruction* instruction) {
  const XsvfInstructionLayout& layout = *instruction->layout;
  XsvfOperandValues& operands = instruction->operands;
  const RunResult read =
      read_operands(layout, profile_, settings_.dr_length, registers_, file_, &operands, &instruction->text);
  bytes_read_ += operands.bytes;
  for (unsigned i = 0; i < operands.read; ++i) {
    if (is_vector(layout.operands[i].kind))
      instruction->vectors[i].take((registers_.*layout.operands[i].target).data(), operands.value[i]);
  }
  if (read == RESULT_DATA_OVERFLOW) {
    instruction->stop = PLAY_LENGTH_ABOVE_96;
    return;
  }
  if (read != RESULT_OK) return read_failed_or(instruction, PLAY_OPERAND_CUT);

  const uint32_t value = operands.value[0];
  const bool have_byte = !operands.state_missing;
  const int32_t run_test_us = static_cast<int32_t>(settings_.run_test_us);
  // As the interpreter does before a DR scan, whose TDI vector the file has
  // just delivered: the registers it reads hold its length (the pointers to
  // them are taken after this).
  const XsvfOperandLayout& first = layout.operands[0];
  if (layout.operand_count != 0 && first.kind == OPERAND_DR_VECTOR && first.target == &XsvfRegisters::tdi_value)
    registers_hold(registers_, settings_.dr_length);
  switch (instruction->opcode) {
    case XSIR:
    case XSIR2:
      return scan(instruction, value, nullptr, nullptr, TAP_SHIFT_IR, settings_.end_ir, run_test_us, 0);
    case XSDR:
    case XSDRTDO: return verified_dr_scan(instruction);
    case XRUNTEST: settings_.run_test_us = value; return;
    case XREPEAT: settings_.repeat_count = static_cast<uint8_t>(value); return;
    case XSDRSIZE:
      if (value > limits_.scan.longest_vector_bits) {
        instruction->stop = PLAY_LENGTH_ABOVE_96;
      } else {
        settings_.dr_length = value;
      }
      return;
    case XSETSDRMASKS:
      settings_.data_bit_count = count_mask_bits(registers_.data_mask, settings_.dr_length);
      return;
    case XSDRINC: return xsdrinc(instruction);
    case XSDRB:
    case XSDRC:
      return scan(instruction, settings_.dr_length, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0);
    case XSDRE:
      return scan(instruction, settings_.dr_length, nullptr, nullptr, TAP_SHIFT_DR, settings_.end_dr, 0, 0);
    case XSDRTDOB:
    case XSDRTDOC:
      return scan(instruction, settings_.dr_length, registers_.tdo_expected.data(), nullptr, TAP_SHIFT_DR,
                  TAP_SHIFT_DR, 0, 0);
    case XSDRTDOE:
      return scan(instruction, settings_.dr_length, registers_.tdo_expected.data(), nullptr, TAP_SHIFT_DR,
                  settings_.end_dr, 0, 0);
    case XSTATE: return xstate(instruction, xstate_target(profile_, have_byte, static_cast<uint8_t>(value)));
    case XENDIR:
      settings_.end_ir = end_state_operand(have_byte, static_cast<uint8_t>(value), TAP_PAUSE_IR);
      return;
    case XENDDR:
      settings_.end_dr = end_state_operand(have_byte, static_cast<uint8_t>(value), TAP_PAUSE_DR);
      return;
    case XWAIT: return wait(instruction, operands.value[0], operands.value[1], 0, operands.value[2]);
    case XWAITSTATE:
      return wait(instruction, operands.value[0], operands.value[1], operands.value[2], operands.value[3]);
    case LCOUNT: settings_.loop_count = value; return;
    case LDELAY:
      settings_.has_loop_delay = true;
      settings_.loop_delay = {state_operand(true, static_cast<uint8_t>(value)), operands.value[1],
                              operands.value[2]};
      return;
    case LSDR:
      return scan(instruction, settings_.dr_length, registers_.tdo_expected.data(), registers_.tdo_mask.data(),
                  TAP_SHIFT_DR, settings_.end_dr, 0, settings_.loop_count == 0 ? 0 : settings_.loop_count - 1,
                  settings_.has_loop_delay ? &settings_.loop_delay : nullptr);
    case XTRST:
      if (value != XTRST_OFF && value != XTRST_ABSENT) instruction->stop = PLAY_NO_TRST;
      return;
    default: return;
  }
}

void PlayerReading::xstate(PlayedInstruction* instruction, TapState target) {
  if (profile_ == XSVF_PROFILE_SEED) {
    if (goto_state_work(&engine_, target, &work_) != RESULT_OK) instruction->stop = PLAY_STATE_REFUSED;
    return;
  }
  // As the interpreter's: in the full profile the rest of a joined shift
  // goes out before the TAP leaves it, here and before a wait.
  end_joined_shift_work(&engine_, &work_);
  if (target == TAP_TEST_LOGIC_RESET) return reset_tap_work(&engine_, &work_);
  if (goto_any_state_work(&engine_, target, &work_) != RESULT_OK) instruction->stop = PLAY_STATE_REFUSED;
}

void PlayerReading::wait(PlayedInstruction* instruction, uint32_t wait_state, uint32_t end_state,
                         uint32_t tck_cycles, uint32_t wait_us) {
  end_joined_shift_work(&engine_, &work_);
  const TapState wait_in = state_operand(true, static_cast<uint8_t>(wait_state));
  const TapState end_in = state_operand(true, static_cast<uint8_t>(end_state));
  if (wait_in_state_work(&engine_, wait_in, tck_cycles, wait_us, &work_) != RESULT_OK ||
      goto_any_state_work(&engine_, end_in, &work_) != RESULT_OK) {
    instruction->stop = PLAY_WAIT_REFUSED;
  }
}

void PlayerReading::scan(PlayedInstruction* instruction, uint32_t length_bits, const uint8_t* expected,
                         const uint8_t* mask, TapState shift_state, TapState end_state, int32_t run_test_us,
                         uint32_t retries, const RetryDelay* delay) {
  ++instruction->scans;
  CompareOutlook compare;
  // Only a scan that leaves its shift state compares; the expected pieces of
  // one that stays are compared, bit by bit, by the scan that closes the shift.
  const bool joined = engine_.joined_shift_open();
  if (expected != nullptr && length_bits != 0 && end_state != shift_state)
    compare = outlook(length_bits, expected, mask, joined);
  // The part of its bits whose TDO the compare reads back.
  const CompareSpan read = expected == nullptr ? CompareSpan{0, 0}
                           : mask == nullptr   ? CompareSpan{0, length_bits}
                                               : compared_span(mask, length_bits);
  if (length_bits != 0) {
    ++scans_;
    if (expected != nullptr) ++compared_scans_;
  }
  if (compare.can_fail && !compare.never_passes) {
    ScanWorkState engine = engine_;
    FailingCompare failing;
    failing.found = true;
    failing.ordinal = instruction->ordinal;
    failing.offset = instruction->offset;
    failing.opcode = instruction->opcode;
    failing.run_test_us = run_test_us;
    failing.has_delay = delay != nullptr;
    if (delay != nullptr) failing.delay = *delay;
    scan_work(&engine, length_bits, true, shift_state, end_state, run_test_us, retries, &failing.work, read,
              delay);
    failing.attempts = static_cast<unsigned>(failing.work.shifts);
    if (!slowest_.found || slower(failing.work, slowest_.work)) slowest_ = failing;
  }
  const RunResult result = scan_work(&engine_, length_bits, compare.never_passes, shift_state, end_state,
                                     run_test_us, retries, &work_, read, delay);
  instruction->stop = stop_for_scan(result);
  // A delay between attempts that cannot be waited in ends the run as a wait does.
  if (result == RESULT_ILLEGAL_STATE && delay != nullptr && end_state != TAP_STATE_INVALID)
    instruction->stop = PLAY_WAIT_REFUSED;
}

void PlayerReading::verified_dr_scan(PlayedInstruction* instruction) {
  scan(instruction, settings_.dr_length, registers_.tdo_expected.data(), registers_.tdo_mask.data(), TAP_SHIFT_DR,
       settings_.end_dr, static_cast<int32_t>(settings_.run_test_us), settings_.repeat_count);
}

void PlayerReading::xsdrinc(PlayedInstruction* instruction) {
  instruction->data_bits = settings_.data_bit_count;
  verified_dr_scan(instruction);
  if (instruction->stop != PLAY_GOES_ON) return;
  uint8_t steps = 0;
  if (read_step_count(file_, &steps) != RESULT_OK) {
    instruction->step_cut_wanted = 1;
    return read_failed_or(instruction, PLAY_OPERAND_CUT);
  }
  ++bytes_read_;
  instruction->steps_read = true;
  instruction->steps = steps;
  for (unsigned step = 0; step < steps; ++step) {
    uint32_t got = 0;
    const RunResult read = read_step_data(profile_, settings_.data_bit_count, registers_, file_, &got);
    bytes_read_ += got;
    if (read != RESULT_OK) {
      instruction->step_cut_got = got;
      instruction->step_cut_wanted = vector_bytes(settings_.data_bit_count);
      return read_failed_or(instruction, PLAY_OPERAND_CUT);
    }
    instruction->step_data[step].take(registers_.next_data.data(), settings_.data_bit_count);
    instruction->steps_done = step + 1;
    // The step's address and data change only the bits shifted, which
    // neither the count of the work nor any compare's outlook depends on.
    verified_dr_scan(instruction);
    if (instruction->stop != PLAY_GOES_ON) return;
  }
}

namespace {

bool count_to_end(std::FILE* file, RestCount* rest) {
  *rest = RestCount{};
  struct stat status;
  const int descriptor = fileno(file);
  const bool regular = descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  uint8_t buffer[65536];
  for (;;) {
    size_t want = sizeof buffer;
    if (!regular) {
      if (rest->bytes == REST_COUNT_BOUND) {
        rest->at_least = true;
        return true;
      }
      if (REST_COUNT_BOUND - rest->bytes < want) want = static_cast<size_t>(REST_COUNT_BOUND - rest->bytes);
    }
    const size_t got = std::fread(buffer, 1, want, file);
    rest->bytes += got;
    if (got < want) return !std::ferror(file);
  }
}

}  // namespace

bool PlayerReading::count_rest(RestCount* rest) { return count_to_end(file_, rest); }

bool FileReading::count_rest(RestCount* rest) { return count_to_end(file_, rest); }

// --- the format's own reading -------------------------------------------------

bool FileReading::read_bytes(uint64_t count, uint64_t* got, bool count_ones) {
  *got = 0;
  uint8_t buffer[4096];
  while (*got < count) {
    const uint64_t left = count - *got;
    const size_t want = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
    const size_t n = std::fread(buffer, 1, want, file_);
    *got += n;
    bytes_read_ += n;
    if (count_ones) {
      for (size_t k = 0; k < n; ++k) ones_ += static_cast<unsigned>(std::popcount(buffer[k]));
    }
    if (n < want) {
      if (std::ferror(file_)) read_failed_ = true;
      return false;
    }
  }
  return true;
}

// The player's TDI queue, as the format's shifts would fill it: a scan that
// stays in Shift-DR queues all its bits, one that leaves all but its exit bit
// and then sends everything.
void FileReading::joined_scan(FileInstruction* instruction, uint64_t length_bits, bool leaves_shift) {
  if (length_bits == 0) return;
  if (queued_bits_ == 0 && !leaves_shift) {
    shift_ = {0, instruction->ordinal, instruction->offset, instruction->opcode};
    shift_named_ = false;
  }
  const uint64_t queued = queued_bits_ + (leaves_shift ? length_bits - 1 : length_bits);
  // A lone vector that long is a length above 96 bits, named as such.
  const bool joined = queued_bits_ != 0 || !leaves_shift;
  if (joined && queued > static_cast<uint64_t>(TDI_QUEUE_BITS) && !queue_passed_) {
    queue_passed_ = true;
    instruction->passes_queue = true;
    instruction->joined_bits = queued_bits_ + length_bits;
  }
  queued_bits_ = queued;
  shift_.bits = queued_bits_;
  if (leaves_shift) {
    queued_bits_ = 0;
    queue_passed_ = false;
    shift_ = OpenShift{};
  }
}

void FileReading::leave_shift(FileInstruction* instruction) {
  if (shift_.bits == 0 || shift_named_) return;
  instruction->left_open = shift_;
  shift_named_ = true;
}

bool FileReading::cut(FileInstruction* instruction, uint64_t got, uint64_t wanted) {
  instruction->cut = true;
  instruction->cut_got = got;
  instruction->cut_wanted = wanted;
  instruction->end = bytes_read_;
  done_ = true;
  return true;
}

bool FileReading::read_number(FileInstruction* instruction, unsigned width, uint64_t* value) {
  uint8_t bytes[4] = {};
  const size_t n = std::fread(bytes, 1, width, file_);
  bytes_read_ += n;
  if (n < width) {
    if (std::ferror(file_)) read_failed_ = true;
    return !cut(instruction, n, width);
  }
  *value = 0;
  for (size_t k = 0; k < n; ++k) *value = *value << 8 | bytes[k];
  return true;
}

bool FileReading::read_vector(FileInstruction* instruction, uint64_t length_bits, bool count_ones) {
  const uint64_t wanted = length_bits / 8 + (length_bits % 8 != 0);
  uint64_t got = 0;
  if (count_ones) ones_ = 0;
  if (read_bytes(wanted, &got, count_ones)) return true;
  return !cut(instruction, got, wanted);
}

bool FileReading::next(FileInstruction* instruction) {
  if (done_) return false;
  const int c = std::fgetc(file_);
  if (c == EOF) {
    read_failed_ = std::ferror(file_) != 0;
    done_ = true;
    return false;
  }
  *instruction = FileInstruction{};
  instruction->ordinal = ++ordinal_;
  instruction->offset = bytes_read_++;
  instruction->opcode = static_cast<uint8_t>(c);
  instruction->layout = xsvf_instruction(instruction->opcode);
  const XsvfInstructionLayout* layout = instruction->layout;
  if (instruction->opcode == XCOMPLETE) {
    complete_ = done_ = true;
    leave_shift(instruction);
  }
  if (layout == nullptr) unassigned_ = done_ = true;
  if (layout == nullptr || instruction->opcode == XCOMPLETE) {
    instruction->end = bytes_read_;
    return true;
  }

  for (unsigned i = 0; i < layout->operand_count; ++i) {
    const XsvfOperandKind kind = layout->operands[i].kind;
    uint64_t& value = instruction->value[i];
    switch (kind) {
      case OPERAND_BYTE:
      case OPERAND_STATE:
      case OPERAND_IR_LENGTH8:
        if (!read_number(instruction, 1, &value)) return true;
        break;
      case OPERAND_IR_LENGTH16:
        if (!read_number(instruction, 2, &value)) return true;
        break;
      case OPERAND_U32:
        if (!read_number(instruction, 4, &value)) return true;
        break;
      case OPERAND_IR_VECTOR:
      case OPERAND_DR_VECTOR:
        value = kind == OPERAND_IR_VECTOR && i > 0 ? instruction->value[i - 1] : dr_length_;
        if (!read_vector(instruction, value, instruction->opcode == XSETSDRMASKS && i == 1)) return true;
        break;
      case OPERAND_STEPS: {
        // The first scan is made before the steps are read.
        joined_scan(instruction, dr_length_, true);
        uint64_t steps = 0;
        if (!read_number(instruction, 1, &steps)) return true;
        instruction->steps_read = true;
        instruction->steps = static_cast<unsigned>(steps);
        instruction->data_bits = data_bits_;
        for (uint64_t step = 0; step < steps; ++step) {
          if (!read_vector(instruction, data_bits_, false)) return true;
        }
        break;
      }
      case OPERAND_TEXT: {
        uint64_t length = 0;
        int byte = 0;
        while ((byte = std::fgetc(file_)) != EOF && byte != 0) ++length;
        bytes_read_ += length + (byte == 0);
        if (byte == EOF) {
          if (std::ferror(file_)) read_failed_ = true;
          return cut(instruction, length, 0);
        }
        value = length;
        break;
      }
    }
    instruction->read = i + 1;
  }
  instruction->end = bytes_read_;

  const uint64_t value = instruction->value[0];
  switch (instruction->opcode) {
    case XSDRSIZE: dr_length_ = value; break;
    case XSETSDRMASKS: data_bits_ = ones_; break;
    case XSIR:
    case XSIR2:
      if (value != 0) leave_shift(instruction);
      joined_scan(instruction, value, true);
      break;
    case XSTATE:
    case XWAIT:
    case XWAITSTATE: leave_shift(instruction); break;
    case XSDR:
    case XSDRTDO:
    case XSDRE:
    case XSDRTDOE:
    case LSDR: joined_scan(instruction, dr_length_, true); break;
    case XSDRB:
    case XSDRC:
    case XSDRTDOB:
    case XSDRTDOC: joined_scan(instruction, dr_length_, false); break;
    default: break;
  }
  return true;
}
