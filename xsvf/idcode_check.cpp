#include "xsvf/idcode_check.h"

#include <memory>

#include "jtag/scan.h"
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
// bit within the 32 from there and those 32 within the scan. The player
// holds the mask at the scan's length (registers_hold), the bytes that
// compared_span reads.
bool idcode_first_bit(uint32_t length_bits, const XsvfRegister& expected, const XsvfRegister& mask,
                      uint32_t* first) {
  if (length_bits < IDCODE_BITS) return false;
  if (length_bits == IDCODE_BITS) {
    *first = 0;
    return word_of(mask, 0) != 0;
  }
  const CompareSpan compared = compared_span(mask.data(), length_bits);
  if (compared.from == compared.to) return false;
  const uint32_t lowest = compared.from;
  if (lowest + IDCODE_BITS > length_bits || compared.to > lowest + IDCODE_BITS || !bit_of(expected, lowest))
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
