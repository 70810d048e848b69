#include "platform/sim/mpsse.h"

#include <algorithm>

namespace sim {

namespace {

// Collects one sampled bit into a reply byte. LSB-first replies fill from the
// top: each bit enters at bit 7 and moves down, so n bits end in bits 8-n..7
// and a full byte has its first bit in bit 0. MSB-first replies enter at bit 0
// and move up, so n bits end in bits 0..n-1 with the first bit highest.
uint8_t collect(uint8_t reply, bool bit, bool lsb_first) {
  if (lsb_first) return static_cast<uint8_t>((reply >> 1) | (bit ? 0x80 : 0));
  return static_cast<uint8_t>((reply << 1) | (bit ? 0x01 : 0));
}

}  // namespace

void Mpsse::power_up() {
  active_ = false;
  h_series_ = true;
  tail_.clear();
  replies_.clear();
  released_ = taken_;
  low_levels_ = low_dirs_ = high_levels_ = high_dirs_ = 0;
  high_history_.clear();
  loopback_ = false;
  divisor_ = 0;
  divide_by_5_ = true;
  tck_cycles_ = 0;
}

void Mpsse::enter() {
  active_ = true;
  tail_.clear();
  replies_.clear();
  released_ = taken_;
  loopback_ = false;
  divisor_ = 0;
  divide_by_5_ = true;
}

void Mpsse::leave(bool release_pins) {
  active_ = false;
  tail_.clear();
  if (release_pins) {
    set_low(low_levels_, 0);
    high_dirs_ = 0;
  }
}

// --- the byte stream -----------------------------------------------------------

// TMS commands are bit mode, LSB first and never drive TDI from the data; a
// falling-edge read needs a read. That leaves 0x4A, 0x4B, 0x6A, 0x6B, 0x6E, 0x6F.
bool Mpsse::is_tms_command(uint8_t opcode) const {
  if ((opcode & (MPSSE_NOT_SHIFT | MPSSE_WRITE_TMS)) != MPSSE_WRITE_TMS) return false;
  if ((opcode & (MPSSE_BITMODE | MPSSE_LSB)) != (MPSSE_BITMODE | MPSSE_LSB)) return false;
  if (opcode & MPSSE_DO_WRITE) return false;
  return (opcode & MPSSE_DO_READ) || !(opcode & MPSSE_READ_NEG);
}

// The whole length of the command starting at `command`, or 0 while too few
// of its bytes have come to tell.
size_t Mpsse::command_size(const uint8_t* command, size_t available) const {
  const uint8_t opcode = command[0];
  if (opcode < MPSSE_WRITE_TMS) {
    const size_t data = (opcode & MPSSE_DO_WRITE) ? 1 : 0;
    if (opcode & MPSSE_BITMODE) return 2 + data;
    if (!data) return 3;
    if (available < 3) return 0;
    // Byte mode counts LenL + 256 * LenH + 1 data bytes.
    return 3 + size_t{command[1]} + 256 * size_t{command[2]} + 1;
  }
  if (is_tms_command(opcode)) return 3;
  switch (opcode) {
    case MPSSE_SET_LOW:
    case MPSSE_SET_HIGH:
    case MPSSE_SET_DIVISOR: return 3;
    case MPSSE_CLOCK_BITS_NO_DATA: return h_series_ ? 2 : 1;
    case MPSSE_CLOCK_BYTES_NO_DATA: return h_series_ ? 3 : 1;
    default: return 1;
  }
}

size_t Mpsse::write(const uint8_t* bytes, size_t count) {
  if (!active_) return count;
  size_t taken = 0;
  // A command begun in an earlier write is finished first: its first bytes
  // were accepted then, so it runs whatever is waiting to be read.
  while (!tail_.empty()) {
    const size_t size = command_size(tail_.data(), tail_.size());
    if (size != 0 && tail_.size() >= size) {
      execute(tail_.data());
      tail_.clear();
      break;
    }
    if (taken == count) return taken;
    const size_t wanted = size == 0 ? 1 : size - tail_.size();
    const size_t take = std::min(wanted, count - taken);
    tail_.insert(tail_.end(), bytes + taken, bytes + taken + take);
    taken += take;
  }
  while (taken < count && replies_.size() < MPSSE_REPLY_LIMIT) {
    const size_t size = command_size(bytes + taken, count - taken);
    if (size == 0 || size > count - taken) {
      // Never more than one command's worth: the tail is bounded by its own length.
      tail_.assign(bytes + taken, bytes + count);
      return count;
    }
    execute(bytes + taken);
    taken += size;
  }
  return taken;
}

size_t Mpsse::read(uint8_t* out, size_t count) {
  const size_t n = std::min(count, replies_.size());
  std::copy_n(replies_.begin(), n, out);
  replies_.erase(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(n));
  taken_ += n;
  return n;
}

void Mpsse::execute(const uint8_t* command) {
  const uint8_t opcode = command[0];
  if (opcode < MPSSE_WRITE_TMS) return shift(command);
  if (is_tms_command(opcode)) return shift_tms(command);
  switch (opcode) {
    case MPSSE_SET_LOW: return set_low(command[1], command[2]);
    case MPSSE_GET_LOW: replies_.push_back(low_pins()); return;
    case MPSSE_SET_HIGH:
      high_levels_ = command[1];
      high_dirs_ = command[2];
      high_history_.push_back(command[1]);
      return;
    case MPSSE_GET_HIGH:
      // Nothing outside drives the high byte: its inputs read 0.
      replies_.push_back(high_levels_ & high_dirs_);
      return;
    case MPSSE_LOOPBACK_ON: loopback_ = true; return;
    case MPSSE_LOOPBACK_OFF: loopback_ = false; return;
    case MPSSE_SET_DIVISOR: divisor_ = static_cast<uint16_t>(command[1] | command[2] << 8); return;
    case MPSSE_SEND_IMMEDIATE:
      // Every reply made so far goes to the host now.
      released_ = taken_ + replies_.size();
      return;
    case MPSSE_DIV5_OFF:
    case MPSSE_DIV5_ON:
      if (!h_series_) return answer_bad(opcode);
      divide_by_5_ = opcode == MPSSE_DIV5_ON;
      return;
    case MPSSE_CLOCK_BITS_NO_DATA:
      if (!h_series_) return answer_bad(opcode);
      return idle_clocks((command[1] & 0x07) + 1u, false, false);
    case MPSSE_CLOCK_BYTES_NO_DATA:
      if (!h_series_) return answer_bad(opcode);
      return idle_clocks((uint64_t{command[1]} + 256 * uint64_t{command[2]} + 1) * 8, false, false);
    default: return answer_bad(opcode);
  }
}

void Mpsse::answer_bad(uint8_t opcode) {
  replies_.push_back(MPSSE_BAD_COMMAND);
  replies_.push_back(opcode);
}

void Mpsse::shift(const uint8_t* command) {
  const uint8_t opcode = command[0];
  const bool write = opcode & MPSSE_DO_WRITE;
  const bool read = opcode & MPSSE_DO_READ;
  const bool lsb_first = opcode & MPSSE_LSB;
  const bool write_neg = opcode & MPSSE_WRITE_NEG;
  const bool read_neg = opcode & MPSSE_READ_NEG;
  const uint8_t pin = write ? PIN_TDI : 0;
  sampling_ = read;

  // LSB-first output sends bit 0 first, MSB-first sends bit 7 first.
  auto out_bit = [lsb_first](uint8_t data, unsigned i) {
    return ((data >> (lsb_first ? i : 7 - i)) & 1) != 0;
  };

  if (opcode & MPSSE_BITMODE) {
    // Only the low three bits of the length count: 1 to 8 bits.
    const unsigned bits = (command[1] & 0x07) + 1u;
    const uint8_t data = write ? command[2] : 0;
    uint8_t reply = 0;
    for (unsigned i = 0; i < bits; ++i) {
      reply = collect(reply, clock_period(pin, out_bit(data, i), write_neg, read_neg), lsb_first);
    }
    if (read) replies_.push_back(reply);
    sampling_ = false;
    return;
  }

  const size_t bytes = size_t{command[1]} + 256 * size_t{command[2]} + 1;
  if (!write && !read) return idle_clocks(uint64_t{bytes} * 8, write_neg, read_neg);
  for (size_t b = 0; b < bytes; ++b) {
    const uint8_t data = write ? command[3 + b] : 0;
    uint8_t reply = 0;
    for (unsigned i = 0; i < 8; ++i) {
      reply = collect(reply, clock_period(pin, out_bit(data, i), write_neg, read_neg), lsb_first);
    }
    if (read) replies_.push_back(reply);
  }
  sampling_ = false;
}

void Mpsse::shift_tms(const uint8_t* command) {
  const uint8_t opcode = command[0];
  const uint8_t data = command[2];
  // Bits 0..6 carry TMS, first bit in bit 0; a length of 7 takes bit 7 as an
  // eighth TMS bit. Bit 7 is also the TDI level for the whole command, set
  // before the first clock.
  const unsigned bits = (command[1] & 0x07) + 1u;
  set_level(PIN_TDI, data & 0x80);
  sampling_ = opcode & MPSSE_DO_READ;
  uint8_t reply = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const bool tdo =
        clock_period(PIN_TMS, (data >> i) & 1, opcode & MPSSE_WRITE_NEG, opcode & MPSSE_READ_NEG);
    reply = collect(reply, tdo, true);
  }
  sampling_ = false;
  if (opcode & MPSSE_DO_READ) replies_.push_back(reply);
}

// --- clocks and pins -------------------------------------------------------------

// One TCK period: TCK leaves its idle level and comes back, two edges. With
// TCK idling low that is a rising then a falling edge. At each edge, in order:
// TDO is sampled if this is the read edge (before the chain reacts, so a
// falling-edge read sees the bit the TAP held until then); the chain sees the
// edge; `pin` takes `bit` if this is the write edge. Data written on the
// second edge of the period must be on the pin before the first, so it is set
// at the start, which leaves the first bit in place before the first rising
// edge with TCK low and a falling-edge write. Data written on the first edge
// changes after the chain has sampled it: with TCK low and a rising-edge write
// the TAP sees the level the pin had before, one bit late.
bool Mpsse::clock_period(uint8_t pin, bool bit, bool write_on_falling, bool read_on_falling) {
  const bool first_rising = (low_levels_ & PIN_TCK) == 0;
  const bool write_first = write_on_falling != first_rising;
  const bool read_first = read_on_falling != first_rising;
  bool sampled = false;
  if (pin && !write_first) set_level(pin, bit);

  if (read_first) sampled = tdo_input();
  tck_edge(first_rising);
  if (pin && write_first) set_level(pin, bit);

  if (!read_first) sampled = tdo_input();
  tck_edge(!first_rising);
  return sampled;
}

// Clocks that neither write nor read. Past the chain's settle count nothing
// in it changes, so the rest are only counted: a few command bytes may ask
// for half a million clocks.
void Mpsse::idle_clocks(uint64_t clocks, bool write_on_falling, bool read_on_falling) {
  uint64_t made = std::min(clocks, chain_.settle_clocks());
  for (uint64_t i = 0; i < made; ++i) clock_period(0, false, write_on_falling, read_on_falling);
  // A chain held in a shift state shifts at every clock: each is kept, when
  // the stretches are.
  for (; made < clocks && keep_shifts_ && shift_open_; ++made) clock_period(0, false, write_on_falling, read_on_falling);
  if (low_dirs_ & PIN_TCK) {
    tck_cycles_ += clocks - made;
    note_path(clocks - made);
  }
}

// A TCK edge reaches the chain only while TCK is an output.
void Mpsse::tck_edge(bool rising) {
  if (!(low_dirs_ & PIN_TCK)) return;
  if (rising) {
    chain_rising_edge(tms_to_chain(), tdi_to_chain(), sampling_);
    ++tck_cycles_;
  } else {
    chain_.falling_edge();
  }
}

void Mpsse::set_level(uint8_t pin, bool level) {
  low_levels_ = static_cast<uint8_t>(level ? (low_levels_ | pin) : (low_levels_ & ~pin));
}

// An undriven TCK stays low. An undriven TMS or TDI reads 1: IEEE 1149.1 asks
// for pull-ups on both.
bool Mpsse::tck_to_chain() const { return (low_dirs_ & low_levels_ & PIN_TCK) != 0; }
bool Mpsse::tms_to_chain() const { return !(low_dirs_ & PIN_TMS) || (low_levels_ & PIN_TMS); }
bool Mpsse::tdi_to_chain() const { return !(low_dirs_ & PIN_TDI) || (low_levels_ & PIN_TDI); }

// What the engine reads on TDO: its own level while the pin is an output, the
// TDI output while looped back inside the chip, else the chain.
bool Mpsse::tdo_input() const {
  if (low_dirs_ & PIN_TDO) return low_levels_ & PIN_TDO;
  if (loopback_) return low_levels_ & PIN_TDI;
  return chain_.tdo(tdi_to_chain());
}

// Output pins read their own level. Inputs read what drives them from
// outside: TDO from the chain, the pull-ups on TMS and TDI, nothing on TCK
// and the GPIO pins.
uint8_t Mpsse::low_pins() const {
  const uint8_t outside = static_cast<uint8_t>(PIN_TMS | PIN_TDI | (tdo_input() ? PIN_TDO : 0));
  return static_cast<uint8_t>((low_levels_ & low_dirs_) | (outside & ~low_dirs_));
}

// Setting the low byte moves TCK like any other edge when its level or
// direction changes what the chain sees; the chain samples TMS and TDI as they
// were before the change, the same as for a rising-edge write.
void Mpsse::set_low(uint8_t levels, uint8_t directions) {
  const bool tck_before = tck_to_chain();
  const bool tms = tms_to_chain();
  const bool tdi = tdi_to_chain();
  low_levels_ = levels;
  low_dirs_ = directions;
  const bool tck_after = tck_to_chain();
  if (!tck_before && tck_after) {
    chain_rising_edge(tms, tdi, false);
    ++tck_cycles_;
  } else if (tck_before && !tck_after) {
    chain_.falling_edge();
  }
}

// --- observation -------------------------------------------------------------

// Every rising edge reaches the chain through here. A stretch of edges in a
// shift state is noted before the chain steps, so that the TDO it keeps is the
// bit leaving the chain on that edge.
void Mpsse::chain_rising_edge(bool tms, bool tdi, bool sampled) {
  if (keep_shifts_ && chain_.size() != 0) {
    const TapState state = chain_.tap(0).state();
    if (state == TAP_SHIFT_DR || state == TAP_SHIFT_IR) {
      if (!shift_open_) {
        open_shift_ = ShiftRecord{};
        open_shift_.ir = state == TAP_SHIFT_IR;
        shift_open_ = true;
      }
      open_shift_.read = open_shift_.read && sampled;
      open_shift_.tdo.push_back(chain_.tdo(tdi));
      open_shift_.tdi.push_back(tdi);
    }
  }
  chain_.rising_edge(tms, tdi);
  note_path(1);
  if (shift_open_) {
    const TapState state = chain_.tap(0).state();
    if (state != TAP_SHIFT_DR && state != TAP_SHIFT_IR) {
      shift_records_.push_back(std::move(open_shift_));
      shift_open_ = false;
    }
  }
}

// TAP 0's state after `clocks` more rising edges, which left it where it is.
void Mpsse::note_path(uint64_t clocks) {
  if (!keep_path_ || chain_.size() == 0 || clocks == 0) return;
  const std::string state = tap_state_text(chain_.tap(0).state());
  if (path_.empty() || path_.back().state != state) path_.push_back({state, 0});
  path_.back().clocks += clocks;
}

std::vector<PathRun> Mpsse::take_tap_path() {
  std::vector<PathRun> taken = std::move(path_);
  path_.clear();
  return taken;
}

std::vector<ShiftRecord> Mpsse::take_shift_records() {
  std::vector<ShiftRecord> taken = std::move(shift_records_);
  shift_records_.clear();
  return taken;
}

}  // namespace sim
