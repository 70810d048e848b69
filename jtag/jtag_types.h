// Types that the JTAG engine shares with the XSVF player.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// TAP controller states, numbered as XSVF numbers them.
enum TapState : uint8_t {
  TAP_TEST_LOGIC_RESET = 0,
  TAP_RUN_TEST_IDLE = 1,
  TAP_SELECT_DR_SCAN = 2,
  TAP_CAPTURE_DR = 3,
  TAP_SHIFT_DR = 4,
  TAP_EXIT1_DR = 5,
  TAP_PAUSE_DR = 6,
  TAP_EXIT2_DR = 7,
  TAP_UPDATE_DR = 8,
  TAP_SELECT_IR_SCAN = 9,
  TAP_CAPTURE_IR = 10,
  TAP_SHIFT_IR = 11,
  TAP_EXIT1_IR = 12,
  TAP_PAUSE_IR = 13,
  TAP_EXIT2_IR = 14,
  TAP_UPDATE_IR = 15,
  // A state operand out of range. It only travels as a request, which
  // goto_state refuses; the TAP state record never holds it.
  TAP_STATE_INVALID = 16,
};

// Result of a state move, a scan, an operand read, an instruction and a run.
enum RunResult : int {
  RESULT_OK = 0,
  RESULT_TDO_MISMATCH = 2,
  RESULT_ILLEGAL_STATE = 5,
  RESULT_DATA_OVERFLOW = 6,
  RESULT_READ_ERROR = 7,
  // An opcode without an instruction in this player: where its operands end
  // cannot be known, so nothing after it can be read as the file means it.
  RESULT_UNKNOWN_OPCODE = 8,
  // XTRST asked for a level of the test-reset line (ON, Z, or a mode the
  // format does not name): the adapter has no TRST line to drive.
  RESULT_NO_TRST = 9,
};

// A bit vector of at most 96 bits, least significant byte first: bit 0 of
// byte 0 is the least significant bit and the first one shifted.
constexpr unsigned VECTOR_BYTES = 12;
constexpr unsigned VECTOR_MAX_BITS = VECTOR_BYTES * 8;
using Vector = std::array<uint8_t, VECTOR_BYTES>;

// A queue of bits waiting to be clocked: a signed 32-bit count followed by a
// zeroed byte array. Bit k is the k-th bit to be clocked and lives in byte
// k / 8 at bit position k % 8. Appending a 1 sets its bit and appending a 0
// leaves the byte alone, so the bytes above the count must stay zero: only
// clear() empties the queue, and it zeroes them.
template <unsigned CapacityBytes>
struct BitQueue {
  static constexpr int32_t CAPACITY_BITS = static_cast<int32_t>(CapacityBytes * 8);

  int32_t count = 0;
  uint8_t bytes[CapacityBytes] = {};

  bool has_room_for(int32_t bits) const { return bits <= CAPACITY_BITS - count; }

  // Appends one bit. A full queue takes nothing and answers false; callers
  // check has_room_for() first, so this only keeps the array's bounds.
  bool append(bool bit) {
    if (count < 0 || count >= CAPACITY_BITS) return false;
    if (bit) bytes[count / 8] |= static_cast<uint8_t>(1u << (count % 8));
    ++count;
    return true;
  }

  // Appends the first n bits of `bits` (bit i in byte i / 8 at bit i % 8), a
  // byte at a time: the queue's bits from count on are all 0, so OR-ing each
  // source byte in, shifted to where count stands, sets exactly its 1-bits.
  // A queue without room for all n takes nothing and answers false.
  bool append_bits(const uint8_t* bits, int32_t n) {
    if (n < 0 || count < 0 || !has_room_for(n)) return false;
    const unsigned shift = static_cast<unsigned>(count % 8);
    uint8_t* to = bytes + count / 8;
    const int32_t whole = n / 8;
    for (int32_t i = 0; i < whole; ++i) {
      to[i] |= static_cast<uint8_t>(bits[i] << shift);
      if (shift != 0) to[i + 1] |= static_cast<uint8_t>(bits[i] >> (8 - shift));
    }
    const unsigned rest = static_cast<unsigned>(n % 8);
    if (rest != 0) {
      const uint8_t last = static_cast<uint8_t>(bits[whole] & ((1u << rest) - 1));
      to[whole] |= static_cast<uint8_t>(last << shift);
      if (shift + rest > 8) to[whole + 1] |= static_cast<uint8_t>(last >> (8 - shift));
    }
    count += n;
    return true;
  }

  // Empties the queue. Only the bytes that held its bits can hold a 1, so
  // only they are zeroed; a count out of range zeroes them all.
  void clear() {
    const bool sane = count >= 0 && count <= CAPACITY_BITS;
    std::memset(bytes, 0, sane ? static_cast<size_t>(count + 7) / 8 : sizeof bytes);
    count = 0;
  }
};
