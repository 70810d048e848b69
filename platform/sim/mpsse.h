// The simulated MPSSE engine: the command processor over the byte stream that
// FT_Write delivers, the pins it drives, and the reply bytes FT_Read collects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/sim/chain.h"

namespace sim {

// Low-byte pins in JTAG use; bits 4-7 of the low byte and the whole high byte are GPIO.
constexpr uint8_t PIN_TCK = 0x01;
constexpr uint8_t PIN_TDI = 0x02;
constexpr uint8_t PIN_TDO = 0x04;  // the one input of the four
constexpr uint8_t PIN_TMS = 0x08;

// Bits of a shifting command (opcodes 0x00-0x7F).
constexpr uint8_t MPSSE_WRITE_NEG = 0x01;  // data out changes on the falling edge, else the rising
constexpr uint8_t MPSSE_BITMODE = 0x02;    // the length counts bits, else bytes
constexpr uint8_t MPSSE_READ_NEG = 0x04;   // TDO is sampled on the falling edge, else the rising
constexpr uint8_t MPSSE_LSB = 0x08;        // least significant bit first, else most
constexpr uint8_t MPSSE_DO_WRITE = 0x10;   // drive TDI from the data
constexpr uint8_t MPSSE_DO_READ = 0x20;    // sample TDO into the reply
constexpr uint8_t MPSSE_WRITE_TMS = 0x40;  // drive TMS from the data instead of TDI
constexpr uint8_t MPSSE_NOT_SHIFT = 0x80;  // set on every command that does not shift

// The control commands.
constexpr uint8_t MPSSE_SET_LOW = 0x80;  // value, direction
constexpr uint8_t MPSSE_GET_LOW = 0x81;
constexpr uint8_t MPSSE_SET_HIGH = 0x82;  // value, direction
constexpr uint8_t MPSSE_GET_HIGH = 0x83;
constexpr uint8_t MPSSE_LOOPBACK_ON = 0x84;
constexpr uint8_t MPSSE_LOOPBACK_OFF = 0x85;
constexpr uint8_t MPSSE_SET_DIVISOR = 0x86;  // low byte, high byte
constexpr uint8_t MPSSE_SEND_IMMEDIATE = 0x87;
constexpr uint8_t MPSSE_DIV5_OFF = 0x8A;  // H-series chips only
constexpr uint8_t MPSSE_DIV5_ON = 0x8B;   // H-series chips only
// Clocks without data, TMS and TDI held (H-series chips only): 0x8E pulses
// TCK length + 1 times (1 to 8), 0x8F (length + 1) * 8 times, the length in
// two bytes, low byte first.
constexpr uint8_t MPSSE_CLOCK_BITS_NO_DATA = 0x8E;
constexpr uint8_t MPSSE_CLOCK_BYTES_NO_DATA = 0x8F;

// The first byte of the answer to a command the engine does not know; the
// command byte follows it.
constexpr uint8_t MPSSE_BAD_COMMAND = 0xFA;

// Reply bytes that may wait for FT_Read before the engine stops taking
// commands, as a chip does when the host no longer collects its answers.
constexpr size_t MPSSE_REPLY_LIMIT = size_t{1} << 20;

class Mpsse {
 public:
  explicit Mpsse(Chain& chain) : chain_(chain) {}

  // Power-up: not in MPSSE mode, every pin an input at level 0, no TCK counted.
  void power_up();
  // FT_SetBitMode into MPSSE: a fresh command processor with nothing waiting
  // to be read, loopback off, divisor 0, divide-by-5 on. The pins stay as they are.
  void enter();
  // FT_SetBitMode out of MPSSE. In reset mode (0) the pins stop being driven.
  void leave(bool release_pins);
  bool active() const { return active_; }
  // Whether the chip knows the H-series commands (divide-by-5, clocks
  // without data). Another chip answers them as unknown commands, one byte
  // each, and reads what follows as the next commands.
  void set_h_series(bool h_series) { h_series_ = h_series; }

  // Runs the commands in `bytes`; a command cut off at the end waits for the
  // rest in a later write. Returns how many bytes were taken: all of them
  // unless MPSSE_REPLY_LIMIT reply bytes are waiting. Bytes sent outside
  // MPSSE mode are taken and ignored.
  size_t write(const uint8_t* bytes, size_t count);
  // Moves up to `count` waiting reply bytes to `out`; returns how many.
  size_t read(uint8_t* out, size_t count);
  void discard_replies() {
    replies_.clear();
    released_ = taken_;
  }
  // Whether the next `count` waiting reply bytes were all made before a
  // send-immediate command (0x87) that the engine has run since: a chip sends
  // those to the host at once, the others when its latency timer runs out.
  bool released(size_t count) const { return taken_ + count <= released_; }

  uint8_t low_levels() const { return low_levels_; }
  uint8_t low_directions() const { return low_dirs_; }
  uint8_t high_levels() const { return high_levels_; }
  uint8_t high_directions() const { return high_dirs_; }
  const std::vector<uint8_t>& high_byte_history() const { return high_history_; }
  bool loopback() const { return loopback_; }
  uint16_t clock_divisor() const { return divisor_; }
  bool divide_by_5() const { return divide_by_5_; }
  uint64_t tck_cycles() const { return tck_cycles_; }
  size_t waiting_replies() const { return replies_.size(); }
  size_t pending_command() const { return tail_.size(); }

  // Observation only: the stretches of shifting that the chain went through.
  void keep_shift_records(bool on) { keep_shifts_ = on; }
  std::vector<ShiftRecord> take_shift_records();
  // Observation only: the states TAP 0 went through, a run per state.
  void keep_tap_path(bool on) { keep_path_ = on; }
  std::vector<PathRun> take_tap_path();
  // The stretch the chain is in the middle of, if any.
  const ShiftRecord* open_shift_record() const { return shift_open_ ? &open_shift_ : nullptr; }

 private:
  size_t command_size(const uint8_t* command, size_t available) const;
  bool is_tms_command(uint8_t opcode) const;
  void execute(const uint8_t* command);
  void shift(const uint8_t* command);
  void shift_tms(const uint8_t* command);
  void set_low(uint8_t levels, uint8_t directions);
  void answer_bad(uint8_t opcode);

  bool clock_period(uint8_t pin, bool bit, bool write_on_falling, bool read_on_falling);
  void idle_clocks(uint64_t clocks, bool write_on_falling, bool read_on_falling);
  void tck_edge(bool rising);
  void chain_rising_edge(bool tms, bool tdi, bool sampled);
  void set_level(uint8_t pin, bool level);
  bool tck_to_chain() const;
  bool tms_to_chain() const;
  bool tdi_to_chain() const;
  bool tdo_input() const;
  uint8_t low_pins() const;

  Chain& chain_;
  bool active_ = false;
  bool h_series_ = true;
  std::vector<uint8_t> tail_;  // the incomplete command that the last write ended with
  std::deque<uint8_t> replies_;
  // Reply bytes ever read, and the count of bytes ever made up to the last
  // send-immediate: bytes below it go to the host at once.
  uint64_t taken_ = 0;
  uint64_t released_ = 0;

  uint8_t low_levels_ = 0;
  uint8_t low_dirs_ = 0;
  uint8_t high_levels_ = 0;
  uint8_t high_dirs_ = 0;
  std::vector<uint8_t> high_history_;
  bool loopback_ = false;
  uint16_t divisor_ = 0;
  bool divide_by_5_ = true;
  uint64_t tck_cycles_ = 0;

  bool sampling_ = false;  // the command being run reads TDO at every clock
  bool keep_shifts_ = false;
  bool shift_open_ = false;
  ShiftRecord open_shift_;
  std::vector<ShiftRecord> shift_records_;
  bool keep_path_ = false;
  std::vector<PathRun> path_;
  void note_path(uint64_t clocks);
};

}  // namespace sim
