#include "platform/mpsse/reply_ledger.h"

#include <algorithm>
#include <string_view>

namespace mpsse_stream {

namespace {

// Bits of a shifting command (opcodes 0x00-0x7F), as AN_108 names them.
constexpr uint8_t WRITE_NEG = 0x01;  // TDI changes on the falling edge
constexpr uint8_t BIT_MODE = 0x02;   // the length counts bits, else bytes
constexpr uint8_t READ_NEG = 0x04;   // TDO is sampled on the falling edge
constexpr uint8_t LSB_FIRST = 0x08;
constexpr uint8_t DO_WRITE = 0x10;   // data out on TDI
constexpr uint8_t DO_READ = 0x20;    // TDO into the reply
constexpr uint8_t WRITE_TMS = 0x40;  // data out on TMS instead
constexpr uint8_t NOT_SHIFT = 0x80;

constexpr uint8_t SET_BITS_LOW = 0x80;
constexpr uint8_t GET_BITS_LOW = 0x81;
constexpr uint8_t SET_BITS_HIGH = 0x82;
constexpr uint8_t GET_BITS_HIGH = 0x83;
constexpr uint8_t LOOPBACK_ON = 0x84;
constexpr uint8_t LOOPBACK_OFF = 0x85;
constexpr uint8_t SET_DIVISOR = 0x86;
// H-series only: TCK pulses without data, 1 to 8 (length: clocks - 1), or
// whole bytes of 8 (length: bytes - 1, low byte first).
constexpr uint8_t CLOCK_BITS_NO_DATA = 0x8E;
constexpr uint8_t CLOCK_BYTES_NO_DATA = 0x8F;

// A command's header: its first bytes up to its length field, and for a
// TMS or bit-mode command its one data byte. 0 for an opcode not followed.
size_t header_size(uint8_t opcode, bool h_series) {
  if (opcode & NOT_SHIFT) {
    switch (opcode) {
      case CLOCK_BITS_NO_DATA: return h_series ? 2 : 0;
      case CLOCK_BYTES_NO_DATA: return h_series ? 3 : 0;
      case SET_BITS_LOW:
      case SET_BITS_HIGH:
      case SET_DIVISOR: return 3;
      case GET_BITS_LOW:
      case GET_BITS_HIGH:
      case LOOPBACK_ON:
      case LOOPBACK_OFF:
      case MPSSE_SEND_IMMEDIATE: return 1;
      default: return 0;
    }
  }
  const bool write = opcode & DO_WRITE;
  const bool read = opcode & DO_READ;
  if (opcode & WRITE_TMS) {
    // TMS out, bits LSB first, with or without TDO in: 0x4A, 0x4B, 0x6A,
    // 0x6B, 0x6E, 0x6F; a falling-edge read only together with a read.
    const bool tms = !write && (opcode & (BIT_MODE | LSB_FIRST)) == (BIT_MODE | LSB_FIRST) &&
                     (read || !(opcode & READ_NEG));
    return tms ? 3 : 0;
  }
  // The documented shifts: out on one edge, in on one edge, or out on one
  // and in on the other. A write that also names a read edge, a read that
  // names a write edge, both edges alike on a shift both ways, or neither
  // out nor in, is not one of them.
  bool documented = false;
  if (write && !read) documented = !(opcode & READ_NEG);
  if (read && !write) documented = !(opcode & WRITE_NEG);
  if (read && write) documented = ((opcode & WRITE_NEG) != 0) != ((opcode & READ_NEG) != 0);
  if (!documented) return 0;
  if (opcode & BIT_MODE) return write ? 3 : 2;
  return 3;
}

// What a whole header says: the data bytes that follow it and the reply bytes
// the command owes.
void command_shape(const uint8_t* header, uint64_t* data, uint64_t* reply) {
  const uint8_t opcode = header[0];
  *data = 0;
  *reply = 0;
  if (opcode & NOT_SHIFT) {
    if (opcode == GET_BITS_LOW || opcode == GET_BITS_HIGH) *reply = 1;
    return;
  }
  const bool read = opcode & DO_READ;
  if ((opcode & WRITE_TMS) || (opcode & BIT_MODE)) {
    // One reply byte for 1 to 8 bits.
    *reply = read ? 1 : 0;
    return;
  }
  // Byte mode: the length field counts LenL + 256 * LenH + 1 bytes.
  const uint64_t bytes = uint64_t{header[1]} + 256 * uint64_t{header[2]} + 1;
  if (opcode & DO_WRITE) *data = bytes;
  if (read) *reply = bytes;
}

}  // namespace

bool send_immediate_enabled(const char* value) { return value == nullptr || std::string_view(value) != "0"; }

bool wants_send_immediate(const ReplyLedger& ledger, const uint8_t* bytes, size_t count) {
  ReplyLedger after = ledger;
  return after.take(bytes, count) && after.at_command_start();
}

void ReplyLedger::start(bool h_series) {
  lose_track();
  following_ = true;
  h_series_ = h_series;
}

void ReplyLedger::lose_track() {
  following_ = false;
  owed_ = 0;
  header_got_ = 0;
  header_size_ = 0;
  data_left_ = 0;
  reply_ = 0;
}

bool ReplyLedger::take(const uint8_t* bytes, size_t count) {
  bool read_ended = false;
  size_t at = 0;
  while (following_ && at < count) {
    if (header_got_ == 0 && data_left_ == 0) {
      header_size_ = header_size(bytes[at], h_series_);
      if (header_size_ == 0) {
        lose_track();
        break;
      }
    }
    if (header_got_ < header_size_) {
      header_[header_got_++] = bytes[at++];
      if (header_got_ < header_size_) continue;
      command_shape(header_, &data_left_, &reply_);
    } else {
      const uint64_t skip = std::min<uint64_t>(data_left_, count - at);
      data_left_ -= skip;
      at += static_cast<size_t>(skip);
    }
    if (data_left_ != 0) continue;
    // The command is whole: the chip runs it, and its reply is owed.
    owed_ += reply_;
    if (reply_ != 0) read_ended = true;
    header_got_ = 0;
    header_size_ = 0;
    reply_ = 0;
  }
  return read_ended;
}

uint64_t ReplyLedger::deliver(uint64_t n) {
  if (!following_) return 0;
  const uint64_t owed_part = std::min(n, owed_);
  owed_ -= owed_part;
  return n - owed_part;
}

}  // namespace mpsse_stream
