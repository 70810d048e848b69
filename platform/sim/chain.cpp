#include "platform/sim/chain.h"

#include <set>
#include <string>

namespace sim {

namespace {

bool fits(uint64_t value, unsigned length) { return length >= 64 || (value >> length) == 0; }

bool is_all_ones(uint64_t value, unsigned length) {
  return value == (length >= 64 ? ~0ull : (1ull << length) - 1);
}

}  // namespace

std::string chain_error(const std::vector<TapConfig>& chain) {
  for (size_t t = 0; t < chain.size(); ++t) {
    const TapConfig& tap = chain[t];
    const std::string where = "TAP " + std::to_string(t) + ": ";
    if (tap.ir_length < 2 || tap.ir_length > 64) return where + "ir_length must be 2 to 64";
    if (!tap.start_state.empty() && !tap_state_from_text(tap.start_state))
      return where + "start_state '" + tap.start_state + "' is no TAP state";
    if ((tap.ir_capture & 0x3) != 0x1) return where + "ir_capture must end in binary 01";
    if (!fits(tap.ir_capture, tap.ir_length)) return where + "ir_capture is longer than the IR";
    std::set<uint64_t> taken;
    if (tap.idcode) {
      if ((*tap.idcode & 1) == 0) return where + "an IDCODE must have bit 0 set";
      if (!fits(tap.idcode_instruction, tap.ir_length) ||
          is_all_ones(tap.idcode_instruction, tap.ir_length)) {
        return where + "idcode_instruction must fit the IR and not be BYPASS";
      }
      taken.insert(tap.idcode_instruction);
    }
    for (const UserRegister& reg : tap.user_registers) {
      if (reg.length == 0) return where + "a user register has at least 1 bit";
      if (!fits(reg.instruction, tap.ir_length) || is_all_ones(reg.instruction, tap.ir_length)) {
        return where + "a user register's instruction must fit the IR and not be BYPASS";
      }
      if (!taken.insert(reg.instruction).second) return where + "two registers share an instruction";
    }
  }
  return "";
}

void Chain::configure(const std::vector<TapConfig>& chain) {
  taps_.clear();
  // Up to five clocks bring any controller to a state its TMS keeps it in;
  // then each register on the path fills with the held bit in turn.
  settle_clocks_ = 8;
  for (const TapConfig& config : chain) {
    taps_.emplace_back(config);
    settle_clocks_ += taps_.back().longest_register() + 1;
  }
}

void Chain::rising_edge(bool tms, bool tdi) {
  // A TAP's TDO changes only on falling edges, so each neighbour's output read
  // here is the one every TAP sees on this same rising edge.
  for (size_t i = 0; i < taps_.size(); ++i) {
    taps_[i].rising_edge(tms, i == 0 ? tdi : taps_[i - 1].tdo().value_or(true));
  }
}

void Chain::falling_edge() {
  for (Tap& tap : taps_) tap.falling_edge();
}

bool Chain::tdo(bool tdi) const {
  if (stuck_tdo_) return *stuck_tdo_;
  if (taps_.empty()) return tdi;
  return taps_.back().tdo().value_or(idle_tdo_);
}

}  // namespace sim
