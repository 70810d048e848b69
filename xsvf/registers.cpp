#include "xsvf/registers.h"

#include <algorithm>
#include <bit>

#include "xsvf/profile.h"

XsvfRegisters xsvf_registers;

namespace {

uint32_t vector_bytes(uint32_t length_bits) { return length_bits / 8 + (length_bits % 8 != 0); }

// A long vector's bytes as they arrive, before they go into the register.
std::vector<uint8_t> long_vector;
// The bytes of one read of a long vector.
constexpr size_t READ_PIECE_BYTES = 65536;

}  // namespace

RunResult read_vector(uint32_t length_bits, VectorRegister target, std::FILE* file) {
  return read_vector_into(length_bits, xsvf_registers.*target, file, nullptr,
                          xsvf_profile_limits(xsvf_profile).scan.longest_vector_bits);
}

RunResult read_vector_into(uint32_t length_bits, XsvfRegister& target, std::FILE* file, uint32_t* got,
                           uint32_t longest_bits) {
  if (got != nullptr) *got = 0;
  if (length_bits > longest_bits) return RESULT_DATA_OVERFLOW;
  const uint32_t n = vector_bytes(length_bits);
  if (n <= VECTOR_BYTES) {
    uint8_t bytes[VECTOR_BYTES];
    const size_t delivered = std::fread(bytes, 1, n, file);
    if (got != nullptr) *got = static_cast<uint32_t>(delivered);
    if (delivered != n) return RESULT_READ_ERROR;
    // The file holds the most significant byte first; the register the least.
    for (uint32_t k = 0; k < n; ++k) target[k] = bytes[n - 1 - k];
    return RESULT_OK;
  }
  long_vector.clear();
  while (long_vector.size() < n) {
    const size_t want = std::min<size_t>(READ_PIECE_BYTES, n - long_vector.size());
    const size_t at = long_vector.size();
    long_vector.resize(at + want);
    const size_t delivered = std::fread(long_vector.data() + at, 1, want, file);
    long_vector.resize(at + delivered);
    if (delivered != want) break;
  }
  if (got != nullptr) *got = static_cast<uint32_t>(long_vector.size());
  if (long_vector.size() != n) return RESULT_READ_ERROR;
  target.grow_to(n);
  std::reverse_copy(long_vector.begin(), long_vector.end(), target.begin());
  return RESULT_OK;
}

RunResult read_u32_be(std::FILE* file, uint32_t* value) {
  uint8_t bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return RESULT_READ_ERROR;
  *value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return RESULT_OK;
}

RunResult skip_comment(std::FILE* file) {
  for (;;) {
    const int byte = std::fgetc(file);
    if (byte == EOF) return RESULT_READ_ERROR;
    if (byte == 0) return RESULT_OK;
  }
}

unsigned count_mask_bits(uint32_t length_bits) {
  return count_mask_bits(xsvf_registers.data_mask, length_bits);
}

uint32_t count_mask_bits(std::span<const uint8_t> data_mask, uint32_t length_bits) {
  uint32_t count = 0;
  const size_t n = std::min<size_t>(vector_bytes(length_bits), data_mask.size());
  for (size_t k = 0; k < n; ++k) count += static_cast<uint32_t>(std::popcount(data_mask[k]));
  return count;
}

void add_address_mask(uint32_t length_bits) {
  const uint32_t n = vector_bytes(length_bits);
  xsvf_registers.tdi_value.grow_to(n);
  xsvf_registers.addr_mask.grow_to(n);
  unsigned carry = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const unsigned sum = xsvf_registers.tdi_value[k] + xsvf_registers.addr_mask[k] + carry;
    xsvf_registers.tdi_value[k] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
}

void insert_data_bits(uint32_t length_bits) {
  const uint32_t n = vector_bytes(length_bits);
  XsvfRegister& tdi = xsvf_registers.tdi_value;
  XsvfRegister& mask = xsvf_registers.data_mask;
  XsvfRegister& data = xsvf_registers.next_data;
  tdi.grow_to(n);
  mask.grow_to(n);
  // The mask has at most 8n 1-bits, so the data bits they take lie in n bytes.
  data.grow_to(n);
  uint32_t j = 0;
  for (uint64_t p = 0; p < 8 * uint64_t{n}; ++p) {
    const uint8_t position = static_cast<uint8_t>(1u << (p % 8));
    if (!(mask[p / 8] & position)) continue;
    // The lowest mask bit takes data bit 0, the next one bit 1, and so on.
    if ((data[j / 8] >> (j % 8)) & 1) {
      tdi[p / 8] |= position;
    } else {
      tdi[p / 8] &= static_cast<uint8_t>(~position);
    }
    ++j;
  }
}

void registers_hold(XsvfRegisters& registers, uint32_t length_bits) {
  const uint32_t n = vector_bytes(length_bits);
  registers.tdi_value.grow_to(n);
  registers.tdo_expected.grow_to(n);
  registers.tdo_mask.grow_to(n);
}

void registers_reset() { xsvf_registers = XsvfRegisters{}; }
