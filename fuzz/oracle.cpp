#include "fuzz/oracle.h"

#include "fuzz/oracle_internal.h"

#include <algorithm>
#include <array>
#include <string>

namespace fuzzcheck {

namespace {

// The format's opcodes, by number.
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
};

// A vector register: up to 96 bits, bit i in byte i / 8.
constexpr unsigned REGISTER_BYTES = 12;
constexpr uint32_t REGISTER_BITS = REGISTER_BYTES * 8;
using Register = std::array<uint8_t, REGISTER_BYTES>;
// The player queues at most this many bits of a joined shift.
constexpr size_t JOINED_SHIFT_BITS = 32768;

bool bit(const Register& r, uint32_t i) { return (r[i / 8] >> (i % 8)) & 1; }
uint32_t bytes_of(uint32_t bits) { return (bits + 7) / 8; }

// Where a scan leaves the TAP: Run-Test/Idle, Pause, an end state the file
// named out of range (refused when a scan leaves the shift state), or the
// shift state itself (the bits wait for the rest of a joined shift).
enum class End { IDLE, PAUSE, INVALID, STAY };

End end_operand(bool present, uint8_t value) {
  if (!present) return End::INVALID;
  if (value == 0) return End::IDLE;
  if (value == 1) return End::PAUSE;
  return End::INVALID;
}

struct Piece {
  size_t offset;
  uint32_t length;
  Register expected;
};

class Oracle {
 public:
  Oracle(const uint8_t* data, size_t size, const std::vector<sim::ShiftRecord>& shifts)
      : data_(data), size_(size), shifts_(shifts) {}

  Judgement run() {
    while (going_) {
      uint8_t opcode = 0;
      if (!byte(&opcode)) break;  // the end of the file ends the run well
      ++judgement_.opcodes;
      if (opcode == OP_COMPLETE) break;
      instruction(opcode);
    }
    if (judgement_.unknown_opcode) judge_text(data_, size_, at_, &judgement_);
    if (judgement_.broken.empty()) {
      const sim::ShiftRecord* extra = next_shift();
      if (extra != nullptr)
        judgement_.extra =
            "a shift of " + std::to_string(extra->tdo.size()) + " bits that the file does not ask for";
    }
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

  // length bits, most significant byte first in the file, into the low bytes
  // of the register; the bytes above stay as they were.
  bool load(Register& r, uint32_t length) {
    if (length > REGISTER_BITS) {
      error("a vector of " + std::to_string(length) + " bits");
      return false;
    }
    const uint32_t n = bytes_of(length);
    if (size_ - at_ < n) {
      error("the file ends inside a vector");
      return false;
    }
    for (uint32_t k = 0; k < n; ++k) r[n - 1 - k] = data_[at_ + k];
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

  const sim::ShiftRecord* next_shift() {
    while (shift_ < shifts_.size()) {
      const sim::ShiftRecord& record = shifts_[shift_++];
      if (record.read) return &record;
    }
    return nullptr;
  }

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
        if (length > REGISTER_BITS) return error("XSDRSIZE " + std::to_string(length));
        dr_length_ = length;
        return;
      }
      case OP_SDRTDO:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_)) verified_scan();
        return;
      case OP_SETSDRMASKS:
        if (!load(address_mask_, dr_length_) || !load(data_mask_, dr_length_)) return;
        // The data bits are counted over whole bytes, once, at this length.
        data_bits_ = 0;
        for (uint32_t i = 0; i < 8 * bytes_of(dr_length_); ++i) data_bits_ += bit(data_mask_, i);
        return;
      case OP_SDRINC: return increment();
      case OP_SDRB:
      case OP_SDRC:
        if (load(tdi_, dr_length_)) scan(false, dr_length_, nullptr, nullptr, End::STAY, 0, 0);
        return;
      case OP_SDRE:
        if (load(tdi_, dr_length_)) scan(false, dr_length_, nullptr, nullptr, end_dr_, 0, 0);
        return;
      case OP_SDRTDOB:
      case OP_SDRTDOC:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_)) {
          scan(false, dr_length_, &expected_, nullptr, End::STAY, 0, 0);
        }
        return;
      case OP_SDRTDOE:
        if (load(tdi_, dr_length_) && load(expected_, dr_length_)) {
          scan(false, dr_length_, &expected_, nullptr, end_dr_, 0, 0);
        }
        return;
      case OP_STATE: {
        // Test-Logic-Reset and Run-Test/Idle are the states a file may ask for.
        uint8_t value = 0;
        if (!byte(&value)) return error("the file ends inside XSTATE");
        if (value > 1) return error("XSTATE " + std::to_string(value));
        return;
      }
      case OP_ENDIR: {
        uint8_t value = 0;
        const bool present = byte(&value);
        end_ir_ = end_operand(present, value);
        return;
      }
      case OP_ENDDR: {
        uint8_t value = 0;
        const bool present = byte(&value);
        end_dr_ = end_operand(present, value);
        return;
      }
      case OP_COMMENT:
        for (;;) {
          uint8_t c = 0;
          if (!byte(&c)) return error("the file ends inside XCOMMENT");
          if (c == 0) return;
        }
      default:
        // Where an unknown instruction's operands end is not known: the run
        // cannot go on.
        judgement_.unknown_opcode = true;
        judgement_.opcode = opcode;
        return error("opcode " + std::to_string(opcode) + ", which the player has no instruction for");
    }
  }

  void ir_scan(uint32_t length) {
    if (load(tdi_, length)) scan(true, length, nullptr, nullptr, end_ir_, static_cast<int32_t>(run_test_), 0);
  }

  void verified_scan() {
    scan(false, dr_length_, &expected_, &tdo_mask_, end_dr_, static_cast<int32_t>(run_test_), repeat_);
  }

  void increment() {
    if (!load(tdi_, dr_length_)) return;
    verified_scan();
    if (!going_) return;
    uint8_t steps = 0;
    if (!byte(&steps)) return error("the file ends inside XSDRINC");
    for (unsigned step = 0; step < steps && going_; ++step) {
      if (!load(next_data_, data_bits_)) return;
      // tdi += address mask over the vector's bytes, the carry out dropped.
      unsigned carry = 0;
      for (uint32_t k = 0; k < bytes_of(dr_length_); ++k) {
        const unsigned sum = tdi_[k] + address_mask_[k] + carry;
        tdi_[k] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
      }
      // Data bit j goes to the j-th 1-bit of the data mask, counted from bit 0.
      uint32_t j = 0;
      for (uint32_t p = 0; p < 8 * bytes_of(dr_length_); ++p) {
        if (!bit(data_mask_, p)) continue;
        const uint8_t place = static_cast<uint8_t>(1u << (p % 8));
        tdi_[p / 8] = bit(next_data_, j) ? (tdi_[p / 8] | place) : (tdi_[p / 8] & ~place);
        ++j;
      }
      verified_scan();
    }
  }

  // One scan of length bits of tdi_. A scan that stays in Shift-DR only adds
  // its bits (and its expected piece) to the joined shift; any other goes out
  // with the bits queued before it as one shift, which the next shift record
  // must be.
  void scan(bool ir, uint32_t length, const Register* expected, const Register* mask, End end,
            int32_t run_test, unsigned retries) {
    if (length == 0) return;
    for (;;) {
      const size_t adds = end == End::STAY ? length : length - 1;
      if (queue_.size() + adds > JOINED_SHIFT_BITS) return error("the joined shift outgrows the queue");
      const size_t offset = queue_.size();
      if (end == End::STAY) {
        for (uint32_t i = 0; i < length; ++i) queue_.push_back(bit(tdi_, i));
        if (expected != nullptr) pieces_.push_back({offset, length, *expected});
        return;
      }

      const sim::ShiftRecord* shift = next_shift();
      const std::string what = std::string(ir ? "IR" : "DR") + " scan of " + std::to_string(offset + length) +
                               " bits at file byte " + std::to_string(at_);
      if (shift == nullptr) return broken("no shift on the wire for the " + what);
      if (shift->ir != ir || shift->tdo.size() != offset + length) {
        return broken("a " + std::string(shift->ir ? "IR" : "DR") + " shift of " +
                      std::to_string(shift->tdo.size()) + " bits for the " + what);
      }
      for (size_t i = 0; i < offset + length; ++i) {
        const bool sent = i < offset ? queue_[i] : bit(tdi_, static_cast<uint32_t>(i - offset));
        if ((shift->tdi[i] != 0) != sent) return broken("TDI bit " + std::to_string(i) + " of the " + what);
      }
      auto tdo = [&](size_t i) { return i < shift->tdo.size() && shift->tdo[i] != 0; };

      bool matched = true;
      bool piece_failed = false;
      if (offset != 0) {
        // Every piece at its own place in the shift, its own bits only.
        for (const Piece& piece : pieces_) {
          for (uint32_t b = 0; b < piece.length; ++b) {
            if (tdo(piece.offset + b) != bit(piece.expected, b)) piece_failed = true;
          }
        }
        if (expected != nullptr) {
          for (uint32_t b = 0; b < length; ++b) {
            if ((mask == nullptr || bit(*mask, b)) && tdo(offset + b) != bit(*expected, b)) matched = false;
          }
        }
      } else if (expected != nullptr) {
        // Whole bytes: above the vector's length the chain gave nothing, a 0.
        for (uint32_t b = 0; b < 8 * bytes_of(length); ++b) {
          const bool got = b < length && tdo(b);
          if ((mask == nullptr || bit(*mask, b)) && got != bit(*expected, b)) matched = false;
        }
      }
      queue_.clear();
      pieces_.clear();

      const bool failed = !matched || piece_failed;
      const bool retry = failed && !piece_failed && retries != 0;
      // A retry with a wait goes through Run-Test/Idle, never to the end state.
      if (end == End::INVALID && !(retry && run_test != 0))
        return error("a refused end state after the " + what);
      if (retry) {
        --retries;
        continue;
      }
      if (failed) return error("TDO differs in the " + what);
      return;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  const std::vector<sim::ShiftRecord>& shifts_;
  size_t shift_ = 0;
  bool going_ = true;
  Judgement judgement_;

  Register tdi_{}, expected_{}, tdo_mask_{}, address_mask_{}, data_mask_{}, next_data_{};
  uint32_t dr_length_ = 0;
  uint32_t run_test_ = 0;
  uint8_t repeat_ = 32;
  End end_ir_ = End::IDLE;
  End end_dr_ = End::IDLE;
  uint32_t data_bits_ = 0;
  std::vector<bool> queue_;
  std::vector<Piece> pieces_;
};

// Whether the first `have` bytes of a `length`-byte UTF-8 sequence can be
// completed to text: the code points they allow, with the missing bytes
// taken at their lowest and highest, meet the ones text holds.
bool could_be_text(const uint8_t* bytes, unsigned have, unsigned length) {
  if (length == 1) return (bytes[0] >= 0x20 && bytes[0] < 0x7F) || bytes[0] == '\t' || bytes[0] == '\n' ||
                          bytes[0] == '\r';
  for (unsigned j = 1; j < have; ++j) {
    if ((bytes[j] & 0xC0) != 0x80) return false;
  }
  uint32_t low = bytes[0] & (0x7F >> length), high = low;
  for (unsigned j = 1; j < length; ++j) {
    low = low << 6 | (j < have ? bytes[j] & 0x3F : 0x00);
    high = high << 6 | (j < have ? bytes[j] & 0x3F : 0x3F);
  }
  const uint32_t least = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
  const uint32_t most = length == 2 ? 0x7FF : length == 3 ? 0xFFFF : 0x10FFFF;
  low = std::max(low, least);
  high = std::min(high, most);
  if (low > high) return false;
  // Only surrogates, U+D800 to U+DFFF, in between.
  return !(low >= 0xD800 && high <= 0xDFFF);
}

}  // namespace

// The driver's look at a file whose run ended at an unknown opcode before
// which it read nothing but tabs, LFs and CRs: from that opcode on, up to 64
// bytes are text if each UTF-8 prefix among them (ASCII a prefix of its
// own) can still end as a printable character, a blank or a character from
// U+00A0 up that is no surrogate. It reads up to the first byte after which
// none can, or to the 64th byte, or to the end of the file.
void judge_text(const uint8_t* data, size_t size, size_t at, Judgement* judgement) {
  const size_t stop = at - 1;
  judgement->bytes_read = at;
  for (size_t k = 0; k < stop; ++k) {
    if (data[k] != '\t' && data[k] != '\n' && data[k] != '\r') return;
  }
  const size_t end = std::min(size, stop + 64);
  for (size_t k = stop; k < end;) {
    const uint8_t lead = data[k];
    // The lead byte's high bits give the sequence's length; 10xxxxxx and
    // 11111xxx lead none.
    const unsigned length = lead < 0x80   ? 1
                            : lead < 0xC0 ? 0
                            : lead < 0xE0 ? 2
                            : lead < 0xF0 ? 3
                            : lead < 0xF8 ? 4
                                          : 0;
    if (length == 0) {
      judgement->bytes_read = k + 1;
      return;
    }
    for (unsigned have = 1; have <= length && k + have <= end; ++have) {
      if (!could_be_text(data + k, have, length)) {
        judgement->bytes_read = k + have;
        return;
      }
    }
    k += length;
  }
  judgement->text = true;
  judgement->bytes_read = end;
}

Judgement judge_xsvf(const uint8_t* data, size_t size, const std::vector<sim::ShiftRecord>& shifts,
                     XsvfProfile profile, const sim::ShiftRecord* open) {
  if (profile == XSVF_PROFILE_FULL) return judge_full_xsvf(data, size, shifts, open);
  return Oracle(data, size, shifts).run();
}

}  // namespace fuzzcheck
