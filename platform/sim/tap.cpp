#include "platform/sim/tap.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// Every bit of an instruction register of this length set: BYPASS.
uint64_t all_ones(unsigned length) { return length >= 64 ? ~0ull : (1ull << length) - 1; }

std::vector<uint8_t> word_bits(uint64_t value, unsigned length) {
  std::vector<uint8_t> bits(length);
  for (unsigned i = 0; i < length; ++i) bits[i] = i < 64 ? (value >> i) & 1 : 0;
  return bits;
}

// Bit i of the register goes to bit i % 8 of byte i / 8, the order tests write values in.
std::vector<uint8_t> pack_bits(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bytes;
}

}  // namespace

// IEEE 1149.1's state diagram, one state per line: where TMS 1 and TMS 0 lead.
TapState tap_next_state(TapState state, bool tms) {
  // clang-format off
  switch (state) {
    case TAP_TEST_LOGIC_RESET: return tms ? TAP_TEST_LOGIC_RESET : TAP_RUN_TEST_IDLE;
    case TAP_RUN_TEST_IDLE:    return tms ? TAP_SELECT_DR_SCAN : TAP_RUN_TEST_IDLE;
    case TAP_SELECT_DR_SCAN:   return tms ? TAP_SELECT_IR_SCAN : TAP_CAPTURE_DR;
    case TAP_CAPTURE_DR:       return tms ? TAP_EXIT1_DR : TAP_SHIFT_DR;
    case TAP_SHIFT_DR:         return tms ? TAP_EXIT1_DR : TAP_SHIFT_DR;
    case TAP_EXIT1_DR:         return tms ? TAP_UPDATE_DR : TAP_PAUSE_DR;
    case TAP_PAUSE_DR:         return tms ? TAP_EXIT2_DR : TAP_PAUSE_DR;
    case TAP_EXIT2_DR:         return tms ? TAP_UPDATE_DR : TAP_SHIFT_DR;
    case TAP_UPDATE_DR:        return tms ? TAP_SELECT_DR_SCAN : TAP_RUN_TEST_IDLE;
    case TAP_SELECT_IR_SCAN:   return tms ? TAP_TEST_LOGIC_RESET : TAP_CAPTURE_IR;
    case TAP_CAPTURE_IR:       return tms ? TAP_EXIT1_IR : TAP_SHIFT_IR;
    case TAP_SHIFT_IR:         return tms ? TAP_EXIT1_IR : TAP_SHIFT_IR;
    case TAP_EXIT1_IR:         return tms ? TAP_UPDATE_IR : TAP_PAUSE_IR;
    case TAP_PAUSE_IR:         return tms ? TAP_EXIT2_IR : TAP_PAUSE_IR;
    case TAP_EXIT2_IR:         return tms ? TAP_UPDATE_IR : TAP_SHIFT_IR;
    case TAP_UPDATE_IR:        return tms ? TAP_SELECT_DR_SCAN : TAP_RUN_TEST_IDLE;
  }
  // clang-format on
  return TAP_TEST_LOGIC_RESET;
}

const char* tap_state_text(TapState state) {
  switch (state) {
    case TAP_TEST_LOGIC_RESET: return "Test-Logic-Reset";
    case TAP_RUN_TEST_IDLE: return "Run-Test/Idle";
    case TAP_SELECT_DR_SCAN: return "Select-DR-Scan";
    case TAP_CAPTURE_DR: return "Capture-DR";
    case TAP_SHIFT_DR: return "Shift-DR";
    case TAP_EXIT1_DR: return "Exit1-DR";
    case TAP_PAUSE_DR: return "Pause-DR";
    case TAP_EXIT2_DR: return "Exit2-DR";
    case TAP_UPDATE_DR: return "Update-DR";
    case TAP_SELECT_IR_SCAN: return "Select-IR-Scan";
    case TAP_CAPTURE_IR: return "Capture-IR";
    case TAP_SHIFT_IR: return "Shift-IR";
    case TAP_EXIT1_IR: return "Exit1-IR";
    case TAP_PAUSE_IR: return "Pause-IR";
    case TAP_EXIT2_IR: return "Exit2-IR";
    case TAP_UPDATE_IR: return "Update-IR";
  }
  return "";
}

std::optional<TapState> tap_state_from_text(const std::string& name) {
  for (int s = TAP_TEST_LOGIC_RESET; s <= TAP_UPDATE_IR; ++s) {
    if (name == tap_state_text(static_cast<TapState>(s))) return static_cast<TapState>(s);
  }
  return std::nullopt;
}

void ShiftStage::load(std::vector<uint8_t> bits) {
  bits_ = std::move(bits);
  head_ = 0;
}

void ShiftStage::load_word(uint64_t value, unsigned length) { load(word_bits(value, length)); }

void ShiftStage::shift(bool in) {
  if (bits_.empty()) return;
  // The slot of the old bit 0 becomes the new top bit once head_ moves past it.
  bits_[head_] = in;
  head_ = (head_ + 1) % bits_.size();
}

std::vector<uint8_t> ShiftStage::bits() const {
  std::vector<uint8_t> out(bits_.size());
  for (size_t i = 0; i < bits_.size(); ++i) out[i] = bits_[(head_ + i) % bits_.size()];
  return out;
}

uint64_t ShiftStage::word() const {
  uint64_t value = 0;
  for (size_t i = 0; i < bits_.size() && i < 64; ++i) {
    if (bits_[(head_ + i) % bits_.size()]) value |= 1ull << i;
  }
  return value;
}

Tap::Tap(const TapConfig& config)
    : ir_length_(config.ir_length),
      ir_capture_(config.ir_capture),
      idcode_(config.idcode),
      idcode_instruction_(config.idcode_instruction) {
  for (const UserRegister& reg : config.user_registers) {
    UserData data{reg.instruction, std::vector<uint8_t>(reg.length)};
    for (unsigned i = 0; i < reg.length && i / 8 < reg.value.size(); ++i) {
      data.held[i] = (reg.value[i / 8] >> (i % 8)) & 1;
    }
    user_.push_back(std::move(data));
  }
  instruction_ = reset_instruction();
  if (!config.start_state.empty()) {
    // A controller that starts inside a scan holds what its registers would
    // have captured there.
    ir_stage_.load_word(ir_capture_, ir_length_);
    dr_stage_.load({0});
    state_ = tap_state_from_text(config.start_state).value_or(TAP_TEST_LOGIC_RESET);
    if (state_ == TAP_SHIFT_IR) tdo_ = ir_stage_.lsb();
    if (state_ == TAP_SHIFT_DR) tdo_ = dr_stage_.lsb();
  }
}

uint64_t Tap::reset_instruction() const { return idcode_ ? idcode_instruction_ : all_ones(ir_length_); }

int Tap::selected(uint64_t instruction) const {
  if (idcode_ && instruction == idcode_instruction_) return SELECT_IDCODE;
  for (size_t i = 0; i < user_.size(); ++i) {
    if (user_[i].instruction == instruction) return static_cast<int>(i);
  }
  return SELECT_BYPASS;
}

void Tap::rising_edge(bool tms, bool tdi) {
  switch (state_) {
    case TAP_CAPTURE_IR: ir_stage_.load_word(ir_capture_, ir_length_); break;
    case TAP_SHIFT_IR: ir_stage_.shift(tdi); break;
    case TAP_CAPTURE_DR:
      dr_selected_ = selected(instruction_);
      if (dr_selected_ == SELECT_BYPASS) {
        dr_stage_.load({0});  // BYPASS captures a 0
      } else if (dr_selected_ == SELECT_IDCODE) {
        dr_stage_.load_word(*idcode_, 32);
      } else {
        dr_stage_.load(user_[dr_selected_].held);
      }
      break;
    case TAP_SHIFT_DR: dr_stage_.shift(tdi); break;
    default: break;
  }
  state_ = tap_next_state(state_, tms);
}

void Tap::falling_edge() {
  switch (state_) {
    case TAP_TEST_LOGIC_RESET: instruction_ = reset_instruction(); break;
    case TAP_UPDATE_IR: instruction_ = ir_stage_.word(); break;
    case TAP_UPDATE_DR:
      // IDCODE and BYPASS hold nothing; only user registers keep what was shifted in.
      if (dr_selected_ >= 0) user_[dr_selected_].held = dr_stage_.bits();
      break;
    default: break;
  }
  if (state_ == TAP_SHIFT_IR) {
    tdo_ = ir_stage_.lsb();
  } else if (state_ == TAP_SHIFT_DR) {
    tdo_ = dr_stage_.lsb();
  } else {
    tdo_.reset();
  }
}

std::vector<uint8_t> Tap::held_value(uint64_t instruction) const {
  const int which = selected(instruction);
  if (which == SELECT_IDCODE) return pack_bits(word_bits(*idcode_, 32));
  if (which >= 0) return pack_bits(user_[which].held);
  // BYPASS holds nothing of its own: its one cell is whatever it last took in.
  const bool cell = dr_selected_ == SELECT_BYPASS && dr_stage_.lsb();
  return {static_cast<uint8_t>(cell)};
}

size_t Tap::longest_register() const {
  size_t longest = std::max<size_t>(ir_length_, idcode_ ? 32 : 1);
  for (const UserData& data : user_) longest = std::max(longest, data.held.size());
  return longest;
}

}  // namespace sim
