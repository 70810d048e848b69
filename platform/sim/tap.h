// One simulated TAP: the IEEE 1149.1 controller and the registers behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim.h"

namespace sim {

// The sixteen controller states, by their standard names.
enum TapState : uint8_t {
  TAP_TEST_LOGIC_RESET,
  TAP_RUN_TEST_IDLE,
  TAP_SELECT_DR_SCAN,
  TAP_CAPTURE_DR,
  TAP_SHIFT_DR,
  TAP_EXIT1_DR,
  TAP_PAUSE_DR,
  TAP_EXIT2_DR,
  TAP_UPDATE_DR,
  TAP_SELECT_IR_SCAN,
  TAP_CAPTURE_IR,
  TAP_SHIFT_IR,
  TAP_EXIT1_IR,
  TAP_PAUSE_IR,
  TAP_EXIT2_IR,
  TAP_UPDATE_IR,
};

// The state the controller moves to on a TCK rising edge with this TMS.
TapState tap_next_state(TapState state, bool tms);

// The standard name of a state ("Shift-DR").
const char* tap_state_text(TapState state);
// The state of a standard name, or nothing for a name that is none.
std::optional<TapState> tap_state_from_text(const std::string& name);

// A shift stage of fixed length: TDI enters at the most significant bit and
// the least significant bit is the one TDO shows. Kept as a ring of bits so a
// shift costs the same whatever the length.
class ShiftStage {
 public:
  // Replaces the contents; bits[i] is bit i (0 or 1). The length is bits.size().
  void load(std::vector<uint8_t> bits);
  void load_word(uint64_t value, unsigned length);
  bool lsb() const { return !bits_.empty() && bits_[head_] != 0; }
  // Drops the least significant bit and enters `in` as the new most significant bit.
  void shift(bool in);
  std::vector<uint8_t> bits() const;  // bit i at index i
  uint64_t word() const;              // the low 64 bits as a number

 private:
  std::vector<uint8_t> bits_;
  size_t head_ = 0;  // index of bit 0 in bits_
};

// One TAP, built from its TapConfig (which chain_error has accepted).
class Tap {
 public:
  explicit Tap(const TapConfig& config);

  // TCK rising edge: the capture or shift of the state the controller is in,
  // sampling TDI, then the transition chosen by TMS.
  void rising_edge(bool tms, bool tdi);
  // TCK falling edge: the update of the state the controller is now in, and
  // TDO taking the bit that the next rising edge shifts out.
  void falling_edge();

  // The TDO output latched at the last falling edge; nullopt while not driven
  // (every state but Shift-IR and Shift-DR).
  std::optional<bool> tdo() const { return tdo_; }
  TapState state() const { return state_; }
  uint64_t instruction() const { return instruction_; }
  // The held value of the register `instruction` selects, packed bit i in byte i / 8.
  std::vector<uint8_t> held_value(uint64_t instruction) const;
  // The longest register this TAP can put between TDI and TDO.
  size_t longest_register() const;

 private:
  // Which data register an instruction puts between TDI and TDO: BYPASS,
  // IDCODE or an index into user_.
  static constexpr int SELECT_BYPASS = -2;
  static constexpr int SELECT_IDCODE = -1;
  int selected(uint64_t instruction) const;
  uint64_t reset_instruction() const;

  struct UserData {
    uint64_t instruction;
    std::vector<uint8_t> held;  // one bit per element, bit i at index i
  };

  unsigned ir_length_;
  uint64_t ir_capture_;
  std::optional<uint32_t> idcode_;
  uint64_t idcode_instruction_;
  std::vector<UserData> user_;

  TapState state_ = TAP_TEST_LOGIC_RESET;
  uint64_t instruction_;
  ShiftStage ir_stage_;
  ShiftStage dr_stage_;
  int dr_selected_ = SELECT_BYPASS;  // the register dr_stage_ was captured from
  std::optional<bool> tdo_;
};

}  // namespace sim
