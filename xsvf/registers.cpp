#include "xsvf/registers.h"

#include <bit>

XsvfRegisters xsvf_registers;

namespace {

// The byte count of a length, without overflow and held within a register.
uint32_t vector_bytes(uint32_t length_bits) {
  const uint32_t bytes = length_bits / 8 + (length_bits % 8 != 0);
  return bytes < VECTOR_BYTES ? bytes : VECTOR_BYTES;
}

}  // namespace

RunResult read_vector(uint32_t length_bits, VectorRegister target, std::FILE* file) {
  return read_vector_into(length_bits, xsvf_registers.*target, file);
}

RunResult read_vector_into(uint32_t length_bits, Vector& target, std::FILE* file, uint32_t* got) {
  if (got != nullptr) *got = 0;
  if (length_bits > VECTOR_MAX_BITS) return RESULT_DATA_OVERFLOW;
  const uint32_t n = vector_bytes(length_bits);
  uint8_t bytes[VECTOR_BYTES];
  const size_t delivered = std::fread(bytes, 1, n, file);
  if (got != nullptr) *got = static_cast<uint32_t>(delivered);
  if (delivered != n) return RESULT_READ_ERROR;
  // The file holds the most significant byte first; the register the least.
  for (uint32_t k = 0; k < n; ++k) target[k] = bytes[n - 1 - k];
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

unsigned count_mask_bits(const Vector& data_mask, uint32_t length_bits) {
  unsigned count = 0;
  for (uint32_t k = 0; k < vector_bytes(length_bits); ++k) count += std::popcount(data_mask[k]);
  return count;
}

void add_address_mask(uint32_t length_bits) {
  unsigned carry = 0;
  for (uint32_t k = 0; k < vector_bytes(length_bits); ++k) {
    const unsigned sum = xsvf_registers.tdi_value[k] + xsvf_registers.addr_mask[k] + carry;
    xsvf_registers.tdi_value[k] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
}

void insert_data_bits(uint32_t length_bits) {
  Vector& tdi = xsvf_registers.tdi_value;
  const Vector& mask = xsvf_registers.data_mask;
  const Vector& data = xsvf_registers.next_data;
  uint32_t j = 0;
  for (uint32_t p = 0; p < 8 * vector_bytes(length_bits); ++p) {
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

void registers_reset() { xsvf_registers = XsvfRegisters{}; }
