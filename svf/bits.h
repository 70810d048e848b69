// A bit vector of any length, as SVF scans carry them: bit i is the i-th bit
// shifted, in byte i / 8 at bit position i % 8. The bits of the top byte
// above the length are always 0.
#pragma once

#include <cstdint>
#include <vector>

struct Bits {
  uint64_t length = 0;
  std::vector<uint8_t> bytes;  // (length + 7) / 8 of them

  // length bits, all of them `value`.
  static Bits filled(uint64_t length, bool value) {
    Bits bits;
    bits.length = length;
    bits.bytes.assign((length + 7) / 8, value ? 0xFF : 0x00);
    if (value && length % 8 != 0) bits.bytes.back() = static_cast<uint8_t>((1u << (length % 8)) - 1);
    return bits;
  }

  bool bit(uint64_t index) const { return (bytes[index / 8] >> (index % 8)) & 1; }
  void set(uint64_t index) { bytes[index / 8] |= static_cast<uint8_t>(1u << (index % 8)); }

  // `count` bits of this vector from bit `from` on, as a vector of their own.
  Bits slice(uint64_t from, uint64_t count) const {
    Bits part = filled(count, false);
    for (uint64_t i = 0; i < count; ++i)
      if (bit(from + i)) part.set(i);
    return part;
  }

  // Places `part` at bit `at`, over bits that are 0.
  void place(const Bits& part, uint64_t at) {
    for (uint64_t i = 0; i < part.length; ++i)
      if (part.bit(i)) set(at + i);
  }

  bool all(bool value) const {
    for (uint64_t i = 0; i < length; ++i)
      if (bit(i) != value) return false;
    return true;
  }
};
