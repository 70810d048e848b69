// The oracle's reading of a file in the full profile: the format's whole
// instruction set, long vectors, and the chain's shift stretches as the JTAG
// standard makes them. A stretch of the chain in Shift-DR or Shift-IR holds
// every bit clocked there, in order, from its first rising edge to the one
// that leaves it: a scan's exit bit (TMS 1 with its last TDI bit), or a TMS
// step of a move away (TDI low). What the player sends while the stretch
// lasts, and when, follows its documented rules: a joined shift's bits wait
// in a queue of 32768 bits that goes out when it is full, when a scan leaves
// the shift state, and before the TAP leaves it in any other way; a compared
// piece is checked once its TDO is back, and a failure ends the run there.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/oracle.h"
#include "fuzz/oracle_internal.h"

namespace fuzzcheck {

namespace {

enum : uint8_t {
  OP_COMPLETE = 0x00,
  OP_TDOMASK = 0x01,
  OP_SIR = 0x02,
  OP_SDR = 0x03,
  OP_RUNTEST = 0x04,
  OP_REPEAT = 0x07,
  OP_SDRSIZE = 0x08,
  OP_SDRTDO = 0x09,
  OP_SETSDRMASKS = 0x0A,
  OP_SDRINC = 0x0B,
  OP_SDRB = 0x0C,
  OP_SDRC = 0x0D,
  OP_SDRE = 0x0E,
  OP_SDRTDOB = 0x0F,
  OP_SDRTDOC = 0x10,
  OP_SDRTDOE = 0x11,
  OP_STATE = 0x12,
  OP_ENDIR = 0x13,
  OP_ENDDR = 0x14,
  OP_SIR2 = 0x15,
  OP_COMMENT = 0x16,
  OP_WAIT = 0x17,
  OP_WAITSTATE = 0x18,
  OP_LCOUNT = 0x19,
  OP_LDELAY = 0x1A,
  OP_LSDR = 0x1B,
  OP_TRST = 0x1C,
};

// IEEE 1149.1 states in the format's numbering, those the reading needs.
constexpr unsigned TEST_LOGIC_RESET = 0;
constexpr unsigned RUN_TEST_IDLE = 1;
constexpr unsigned SHIFT_DR = 4;
constexpr unsigned PAUSE_DR = 6;
constexpr unsigned SHIFT_IR = 11;
constexpr unsigned PAUSE_IR = 13;
constexpr unsigned STATES = 16;
constexpr unsigned NO_STATE = STATES;

// The full profile's longest vector, and the player's queue.
constexpr uint64_t LONGEST_VECTOR_BITS = uint64_t{1} << 30;
constexpr size_t QUEUE_BITS = 32768;

using Bytes = std::vector<uint8_t>;

bool bit_of(const Bytes& r, uint64_t i) { return i / 8 < r.size() && ((r[i / 8] >> (i % 8)) & 1); }
uint64_t bytes_of(uint64_t bits) { return (bits + 7) / 8; }

enum class Reg { NONE, DR, IR };

Reg register_of(unsigned state) {
  if (state == SHIFT_DR) return Reg::DR;
  if (state == SHIFT_IR) return Reg::IR;
  return Reg::NONE;
}

// A compare whose TDO the player waits for: positions in the stretch.
struct Piece {
  size_t position;  // its first bit in the stretch
  uint64_t length;
  Bytes expected;
  bool masked;
  Bytes mask;
  bool whole_bytes;  // a scan alone in its joined shift, which leaves it
};

class FullOracle {
 public:
  FullOracle(const uint8_t* data, size_t size, const std::vector<sim::ShiftRecord>& shifts,
             const sim::ShiftRecord* open)
      : data_(data), size_(size), shifts_(shifts), open_(open) {}

  Judgement run() {
    bool ended_well = true;
    while (going_) {
      uint8_t opcode = 0;
      if (!byte(&opcode)) break;
      ++judgement_.opcodes;
      if (opcode == OP_COMPLETE) break;
      instruction(opcode);
    }
    // At XCOMPLETE and at the end of the file, the bits of a joined shift
    // still waiting go out, and their compares decide.
    if (going_) ended_well = end_joined_shift();
    if (judgement_.unknown_opcode) judge_text(data_, size_, at_, &judgement_);
    if (judgement_.broken.empty()) check_open_stretch();
    if (judgement_.broken.empty()) {
      for (; record_ < shifts_.size(); ++record_) {
        judgement_.extra = "a shift of " + std::to_string(shifts_[record_].tdo.size()) +
                           " bits that the file does not ask for";
        break;
      }
    }
    (void)ended_well;
    return judgement_;
  }

 private:
  bool byte(uint8_t* value) {
    if (at_ >= size_) return false;
    *value = data_[at_++];
    return true;
  }

  void error(const std::string& reason) {
    judgement_.success = false;
    judgement_.reason = reason;
    going_ = false;
  }

  void broken(const std::string& what) {
    judgement_.broken = what;
    going_ = false;
  }

  bool load(Bytes& r, uint64_t length) {
    if (length > LONGEST_VECTOR_BITS) {
      error("a vector of " + std::to_string(length) + " bits");
      return false;
    }
    const uint64_t n = bytes_of(length);
    if (size_ - at_ < n) {
      error("the file ends inside a vector");
      return false;
    }
    if (r.size() < n) r.resize(n, 0);
    for (uint64_t k = 0; k < n; ++k) r[n - 1 - k] = data_[at_ + k];
    at_ += n;
    return true;
  }

  bool word(uint32_t* value) {
    if (size_ - at_ < 4) {
      error("the file ends inside a 32-bit operand");
      return false;
    }
    *value = uint32_t{data_[at_]} << 24 | uint32_t{data_[at_ + 1]} << 16 | uint32_t{data_[at_ + 2]} << 8 |
             data_[at_ + 3];
    at_ += 4;
    return true;
  }

  // --- the chain's stretch -------------------------------------------------

  // The record of the stretch under way: the next one the run completed, or
  // the one it was still in when it ended.
  const sim::ShiftRecord* stretch_record() const {
    if (record_ < shifts_.size()) return &shifts_[record_];
    return open_;
  }

  bool tdo(size_t position) {
    const sim::ShiftRecord* record = stretch_record();
    if (record == nullptr || position >= record->tdo.size()) {
      broken("the chain's shift has no bit " + std::to_string(position) + " of the stretch at file byte " +
             std::to_string(at_));
      return false;
    }
    return record->tdo[position] != 0;
  }

  // Whether the piece's compare passes, TDO taken from the chain; false with
  // broken set when the chain did not clock its bits.
  bool piece_passes(const Piece& piece) {
    const uint64_t span = piece.whole_bytes ? 8 * bytes_of(piece.length) : piece.length;
    for (uint64_t b = 0; b < span; ++b) {
      if (piece.masked && !bit_of(piece.mask, b)) continue;
      const bool got = b < piece.length && tdo(piece.position + b);
      if (!judgement_.broken.empty()) return false;
      if (got != bit_of(piece.expected, b)) return false;
    }
    return true;
  }

  // Sends the queued bits: the pieces whose bits are then all sent are
  // compared. False, the run ended, when one disagrees.
  bool send_queue() {
    sent_ = stretch_.size();
    for (auto it = pieces_.begin(); it != pieces_.end();) {
      if (it->position + it->length > sent_) {
        ++it;
        continue;
      }
      const bool passed = piece_passes(*it);
      if (!judgement_.broken.empty()) return false;
      if (!passed) {
        error("TDO differs in a piece of a joined shift at file byte " + std::to_string(at_));
        return false;
      }
      it = pieces_.erase(it);
    }
    return true;
  }

  // Queues bits of the stretch; a full queue goes out first. False when a
  // piece that then went out disagrees.
  bool queue(const Bytes& bits, uint64_t from, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      if (stretch_.size() - sent_ == QUEUE_BITS && !send_queue()) return false;
      stretch_.push_back(bit_of(bits, from + i));
    }
    return true;
  }

  // The stretch's last rising edge, with `last_tdi`: the next record must be
  // this stretch, bit for bit.
  bool end_stretch(bool last_tdi) {
    stretch_.push_back(last_tdi);
    sent_ = stretch_.size();
    const std::string what = std::string(in_shift_ == Reg::IR ? "IR" : "DR") + " shift of " +
                             std::to_string(stretch_.size()) + " bits at file byte " + std::to_string(at_);
    if (record_ >= shifts_.size()) {
      broken("no shift on the wire for the " + what);
      return false;
    }
    const sim::ShiftRecord& record = shifts_[record_];
    if (record.ir != (in_shift_ == Reg::IR) || record.tdi.size() != stretch_.size()) {
      broken("a " + std::string(record.ir ? "IR" : "DR") + " shift of " + std::to_string(record.tdi.size()) +
             " bits for the " + what);
      return false;
    }
    for (size_t i = 0; i < stretch_.size(); ++i) {
      if ((record.tdi[i] != 0) != stretch_[i]) {
        broken("TDI bit " + std::to_string(i) + " of the " + what);
        return false;
      }
    }
    return true;
  }

  void close_stretch() {
    ++record_;
    in_shift_ = Reg::NONE;
    stretch_.clear();
    sent_ = 0;
    joined_start_ = 0;
    pieces_.clear();
  }

  // The player's end_joined_shift: the queued bits go out, the TAP staying
  // where it is, and every piece is compared.
  bool end_joined_shift() {
    if (in_shift_ == Reg::NONE || stretch_.size() == joined_start_) return true;
    if (!send_queue()) return false;
    joined_start_ = stretch_.size();
    return true;
  }

  // A move of the TAP to `state` (none of the sixteen: refused before it).
  // Leaving a shift state clocks one more bit there, with TDI low.
  bool move_to(unsigned state) {
    const Reg target = register_of(state);
    if (in_shift_ != Reg::NONE && target != in_shift_) {
      if (!end_stretch(false)) return false;
      close_stretch();
    }
    in_shift_ = target;
    return true;
  }

  // The end of the judgement: a stretch still under way holds what was sent.
  void check_open_stretch() {
    const size_t clocked = in_shift_ == Reg::NONE ? 0 : sent_;
    if (clocked == 0) return;
    if (open_ == nullptr || record_ < shifts_.size()) {
      broken("no shift on the wire for the " + std::to_string(clocked) + " bits the chain is left in");
      return;
    }
    if (open_->ir != (in_shift_ == Reg::IR) || open_->tdi.size() != clocked) {
      broken("the chain is left in a shift of " + std::to_string(open_->tdi.size()) + " bits, not " +
             std::to_string(clocked));
      return;
    }
    for (size_t i = 0; i < clocked; ++i) {
      if ((open_->tdi[i] != 0) != stretch_[i]) return broken("TDI bit " + std::to_string(i) + " of the shift left open");
    }
  }

  // --- instructions ----------------------------------------------------------

  void instruction(uint8_t opcode) {
    switch (opcode) {
      case OP_TDOMASK: load(tdo_mask_, dr_length_); return;
      case OP_SIR: {
        uint8_t length = 0;
        if (!byte(&length)) return error("the file ends inside XSIR");
        return ir_scan(length);
      }
      case OP_SIR2: {
        uint8_t high = 0, low = 0;
        if (!byte(&high) || !byte(&low)) return error("the file ends inside XSIR2");
        return ir_scan(uint32_t{high} << 8 | low);
      }
      case OP_SDR:
        if (load(tdi_, dr_length_)) verified_scan();
        return;
      case OP_RUNTEST: word(&run_test_); return;
      case OP_REPEAT:
        if (!byte(&repeat_)) error("the file ends inside XREPEAT");
        return;
      case OP_SDRSIZE: {
        uint32_t length = 0;
        if (!word(&length)) return;
        if (length > LONGEST_VECTOR_BITS) return error("XSDRSIZE " + std::to_string(length));
        dr_length_ = length;
        return;
      }
      case OP_SDRTDO:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_)) verified_scan();
        return;
      case OP_SETSDRMASKS:
        if (!load(address_mask_, dr_length_) || !load(data_mask_, dr_length_)) return;
        data_bits_ = 0;
        for (uint64_t i = 0; i < 8 * bytes_of(dr_length_); ++i) data_bits_ += bit_of(data_mask_, i);
        return;
      case OP_SDRINC: return increment();
      case OP_SDRB:
      case OP_SDRC:
        if (load(tdi_, dr_length_)) staying_scan(nullptr);
        return;
      case OP_SDRE:
        if (load(tdi_, dr_length_)) scan(false, dr_length_, nullptr, nullptr, end_dr_, 0, 0, false);
        return;
      case OP_SDRTDOB:
      case OP_SDRTDOC:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_)) staying_scan(&expected_);
        return;
      case OP_SDRTDOE:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_))
          scan(false, dr_length_, &expected_, nullptr, end_dr_, 0, 0, false);
        return;
      case OP_STATE: {
        uint8_t value = 0;
        if (!byte(&value)) return error("the file ends inside XSTATE");
        if (value >= STATES) return error("XSTATE " + std::to_string(value));
        if (!end_joined_shift()) return;
        // XSTATE 0 is the five-bit reset, whose first step leaves a shift state too.
        move_to(value);
        return;
      }
      case OP_ENDIR: {
        uint8_t value = 0;
        const bool present = byte(&value);
        end_ir_ = end_operand(present, value, PAUSE_IR);
        return;
      }
      case OP_ENDDR: {
        uint8_t value = 0;
        const bool present = byte(&value);
        end_dr_ = end_operand(present, value, PAUSE_DR);
        return;
      }
      case OP_COMMENT:
        for (;;) {
          uint8_t c = 0;
          if (!byte(&c)) return error("the file ends inside XCOMMENT");
          if (c == 0) return;
        }
      case OP_WAIT:
      case OP_WAITSTATE: {
        uint8_t wait_state = 0, end_state = 0;
        uint32_t clocks = 0, time = 0;
        if (!byte(&wait_state) || !byte(&end_state)) return error("the file ends inside a wait");
        if (opcode == OP_WAITSTATE && !word(&clocks)) return;
        if (!word(&time)) return;
        if (!end_joined_shift()) return;
        if (!wait_in(wait_state, clocks)) return;
        if (end_state >= STATES) return error("a wait's end state " + std::to_string(end_state));
        move_to(end_state);
        return;
      }
      case OP_LCOUNT: word(&loop_count_); return;
      case OP_LDELAY:
        if (!byte(&delay_state_) || !word(&delay_clocks_) || !word(&delay_time_)) {
          if (going_) error("the file ends inside LDELAY");
          return;
        }
        has_delay_ = true;
        return;
      case OP_LSDR:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_))
          scan(false, dr_length_, &expected_, &tdo_mask_, end_dr_, 0, loop_count_ == 0 ? 0 : loop_count_ - 1,
               has_delay_);
        return;
      case OP_TRST: {
        uint8_t mode = 0;
        if (!byte(&mode)) return error("the file ends inside XTRST");
        // 1 OFF and 3 ABSENT ask for nothing; the adapter has no TRST line.
        if (mode == 1 || mode == 3) return;
        judgement_.message = mode == 0   ? "XTRST ON: the adapter has no TRST line"
                             : mode == 2 ? "XTRST Z: the adapter has no TRST line"
                                         : "XTRST " + std::to_string(mode) +
                                               ": no such mode, and the adapter has no TRST line";
        return error("XTRST " + std::to_string(mode));
      }
      default:
        judgement_.unknown_opcode = true;
        judgement_.opcode = opcode;
        return error("opcode " + std::to_string(opcode) + ", which the player has no instruction for");
    }
  }

  static unsigned end_operand(bool present, uint8_t value, unsigned pause) {
    if (!present || value > 1) return NO_STATE;
    return value == 0 ? RUN_TEST_IDLE : pause;
  }

  // TCK runs with TMS held only where TMS keeps the TAP and shifts nothing.
  static bool holds(unsigned state) {
    return state == TEST_LOGIC_RESET || state == RUN_TEST_IDLE || state == PAUSE_DR || state == PAUSE_IR;
  }

  // The move to a wait state and its clocks; the sleep leaves no trace here.
  bool wait_in(unsigned state, uint32_t clocks) {
    if (state >= STATES) {
      error("a wait in state " + std::to_string(state));
      return false;
    }
    if (clocks != 0 && !holds(state)) {
      error("TCK clocks in state " + std::to_string(state));
      return false;
    }
    return move_to(state);
  }

  void ir_scan(uint32_t length) {
    if (load(tdi_, length)) scan(true, length, nullptr, nullptr, end_ir_, static_cast<int32_t>(run_test_), 0, false);
  }

  void verified_scan() {
    scan(false, dr_length_, &expected_, &tdo_mask_, end_dr_, static_cast<int32_t>(run_test_), repeat_, false);
  }

  void increment() {
    if (!load(tdi_, dr_length_)) return;
    verified_scan();
    if (!going_) return;
    uint8_t steps = 0;
    if (!byte(&steps)) return error("the file ends inside XSDRINC");
    for (unsigned step = 0; step < steps && going_; ++step) {
      if (!load(next_data_, data_bits_)) return;
      const uint64_t n = bytes_of(dr_length_);
      for (Bytes* r : {&tdi_, &address_mask_, &data_mask_, &next_data_}) {
        if (r->size() < n) r->resize(n, 0);
      }
      unsigned carry = 0;
      for (uint64_t k = 0; k < n; ++k) {
        const unsigned sum = tdi_[k] + address_mask_[k] + carry;
        tdi_[k] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
      }
      uint64_t j = 0;
      for (uint64_t p = 0; p < 8 * n; ++p) {
        if (!bit_of(data_mask_, p)) continue;
        const uint8_t place = static_cast<uint8_t>(1u << (p % 8));
        tdi_[p / 8] = bit_of(next_data_, j) ? (tdi_[p / 8] | place) : (tdi_[p / 8] & ~place);
        ++j;
      }
      verified_scan();
    }
  }

  // A scan that only queues: XSDRB to XSDRTDOC, in Shift-DR.
  void staying_scan(const Bytes* expected) {
    const uint64_t length = dr_length_;
    if (length == 0) return;
    if (in_shift_ == Reg::IR && !end_joined_shift()) return;
    if (!move_to(SHIFT_DR)) return;
    if (expected != nullptr) pieces_.push_back({stretch_.size(), length, *expected, false, {}, false});
    queue(tdi_, 0, length);
  }

  // A scan that leaves its shift state, with its retries: from the shift
  // state it begins in (joined to the bits before it there) to the exit bit.
  void scan(bool ir, uint64_t length, const Bytes* expected, const Bytes* mask, unsigned end, int32_t run_test,
            uint32_t retries, bool delay) {
    const unsigned shift_state = ir ? SHIFT_IR : SHIFT_DR;
    if (length == 0) {
      if (run_test == 0) return;
      if (in_shift_ != Reg::NONE && !end_joined_shift()) return;
      move_to(RUN_TEST_IDLE);
      return;
    }
    for (;;) {
      if (in_shift_ != Reg::NONE && in_shift_ != register_of(shift_state) && !end_joined_shift()) return;
      if (!move_to(shift_state)) return;
      const size_t position = stretch_.size();
      const bool joined = position != joined_start_;
      if (expected != nullptr) {
        pieces_.push_back({position, length, *expected, mask != nullptr, mask != nullptr ? *mask : Bytes{}, !joined});
      }
      const bool own = expected != nullptr;
      if (!queue(tdi_, 0, length - 1)) return;
      if (!end_stretch(bit_of(tdi_, length - 1))) return;
      bool matched = true;
      bool piece_failed = false;
      for (size_t k = 0; k < pieces_.size(); ++k) {
        const bool passed = piece_passes(pieces_[k]);
        if (!judgement_.broken.empty()) return;
        if (own && k + 1 == pieces_.size()) {
          matched = passed;
        } else if (!passed) {
          piece_failed = true;
        }
      }
      close_stretch();
      const bool failed = !matched || piece_failed;
      const bool retry = failed && !piece_failed && retries != 0;
      const std::string what = std::string(ir ? "IR" : "DR") + " scan at file byte " + std::to_string(at_);
      if (retry && delay) {
        // LDELAY: a wait in its state, left from there by the next attempt.
        if (!wait_in(delay_state_, delay_clocks_)) return;
      } else if (retry && run_test != 0) {
        // Pause-DR, Exit2-DR, Shift-DR, and out again towards Run-Test/Idle:
        // one bit clocked in Shift-DR with TDI low.
        in_shift_ = Reg::DR;
        if (!move_to(RUN_TEST_IDLE)) return;
      } else {
        if (end == NO_STATE) return error("a refused end state after the " + what);
      }
      if (run_test != 0 && !(retry && delay)) {
        if (!move_to(RUN_TEST_IDLE)) return;
      }
      if (retry) {
        --retries;
        continue;
      }
      if (failed) return error("TDO differs in the " + what);
      // The end state is no shift state: nothing more to follow.
      return;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  const std::vector<sim::ShiftRecord>& shifts_;
  const sim::ShiftRecord* open_;
  size_t record_ = 0;
  bool going_ = true;
  Judgement judgement_;

  Bytes tdi_, expected_, tdo_mask_, address_mask_, data_mask_, next_data_;
  uint32_t dr_length_ = 0;
  uint32_t run_test_ = 0;
  uint8_t repeat_ = 32;
  unsigned end_ir_ = RUN_TEST_IDLE;
  unsigned end_dr_ = RUN_TEST_IDLE;
  uint64_t data_bits_ = 0;
  uint32_t loop_count_ = 1;
  bool has_delay_ = false;
  uint8_t delay_state_ = RUN_TEST_IDLE;
  uint32_t delay_clocks_ = 0;
  uint32_t delay_time_ = 0;

  Reg in_shift_ = Reg::NONE;
  std::vector<bool> stretch_;  // TDI of every bit clocked or queued in the stretch
  size_t sent_ = 0;            // of them, the ones the player has sent
  size_t joined_start_ = 0;    // where the player's joined shift begins in it
  std::vector<Piece> pieces_;
};

}  // namespace

Judgement judge_full_xsvf(const uint8_t* data, size_t size, const std::vector<sim::ShiftRecord>& shifts,
                          const sim::ShiftRecord* open) {
  return FullOracle(data, size, shifts, open).run();
}

}  // namespace fuzzcheck
