#include "xsvf/idcode_check.h"

#include <memory>

#include "xsvf/inspect.h"
#include "xsvf/opcodes.h"

namespace {

// A bit of a register as the player holds it; 0 past its bytes.
bool bit_of(const XsvfRegister& r, uint32_t index) {
  return index / 8 < r.size() && ((r[index / 8] >> (index % 8)) & 1);
}

// The 32 bits of a register from bit `first` on, the first in bit 0.
uint32_t word_of(const XsvfRegister& r, uint32_t first) {
  uint32_t word = 0;
  for (uint32_t b = 0; b < IDCODE_BITS; ++b) {
    if (bit_of(r, first + b)) word |= 1u << b;
  }
  return word;
}

// Where an IDCODE stands in a compared DR scan of length_bits, if the scan
// compares one: at bit 0 of a 32-bit scan whose mask is not 0; in a longer
// one, at its lowest compared bit, a 1 expected there, with every compared
// bit within the 32 from there and those 32 within the scan. The mask is
// searched a byte at a time from each end, so that a long scan costs what
// its bytes do.
bool idcode_first_bit(uint32_t length_bits, const XsvfRegister& expected, const XsvfRegister& mask,
                      uint32_t* first) {
  if (length_bits < IDCODE_BITS) return false;
  if (length_bits == IDCODE_BITS) {
    *first = 0;
    return word_of(mask, 0) != 0;
  }
  // The mask's bytes within the scan, the bits above its length cleared.
  const uint32_t bytes = (length_bits + 7) / 8;
  const auto mask_byte = [&](uint32_t k) -> uint8_t {
    if (k >= mask.size()) return 0;
    if (k + 1 == bytes && length_bits % 8 != 0)
      return static_cast<uint8_t>(mask[k] & ((1u << (length_bits % 8)) - 1));
    return mask[k];
  };
  uint32_t low = 0;
  while (low < bytes && mask_byte(low) == 0) ++low;
  if (low == bytes) return false;
  uint32_t high = bytes - 1;
  while (mask_byte(high) == 0) --high;
  uint32_t lowest = low * 8;
  while (((mask_byte(low) >> (lowest % 8)) & 1) == 0) ++lowest;
  uint32_t highest = high * 8 + 7;
  while (((mask_byte(high) >> (highest % 8)) & 1) == 0) --highest;
  if (lowest + IDCODE_BITS > length_bits || highest >= lowest + IDCODE_BITS || !bit_of(expected, lowest))
    return false;
  *first = lowest;
  return true;
}

}  // namespace

bool find_idcode_check(std::FILE* file, IdcodeCheck* check, XsvfProfile profile) {
  *check = IdcodeCheck{};
  PlayerReading player(file, profile);
  // Large: it has room for XSDRINC's 255 data vectors.
  auto instruction = std::make_unique<PlayedInstruction>();
  bool ir_scanned = false;
  while (player.next(instruction.get())) {
    const PlayedInstruction& played = *instruction;
    if (played.layout == nullptr || played.operands.read != played.layout->operand_count) continue;
    switch (played.opcode) {
      case XSIR:
      case XSIR2:
        if (played.operands.value[0] != 0) ir_scanned = true;
        break;
      case XSDRTDO: {
        // The expected value and the mask as the player holds them for the
        // scan: XTDOMASK is the only instruction that loads the mask, which
        // starts at 0, and a shorter vector leaves the bytes above it.
        const XsvfRegisters& registers = player.registers();
        const uint32_t length_bits = played.operands.value[0];
        uint32_t first = 0;
        if (!ir_scanned || !idcode_first_bit(length_bits, registers.tdo_expected, registers.tdo_mask, &first))
          break;
        check->found = true;
        check->ordinal = played.ordinal;
        check->offset = played.offset;
        check->length_bits = length_bits;
        check->first_bit = first;
        check->expected = word_of(registers.tdo_expected, first);
        check->mask = word_of(registers.tdo_mask, first);
        return true;
      }
      default: break;
    }
  }
  return player.stop() != PLAY_READ_FAILED;
}
