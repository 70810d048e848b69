#include "xsvf/idcode_check.h"

#include <memory>

#include "xsvf/inspect.h"
#include "xsvf/opcodes.h"

namespace {

bool bit_of(const Vector& vector, uint32_t index) { return (vector[index / 8] >> (index % 8)) & 1; }

// The 32 bits of a vector from bit `first` on, the first in bit 0.
uint32_t word_of(const Vector& vector, uint32_t first) {
  uint32_t word = 0;
  for (uint32_t b = 0; b < IDCODE_BITS; ++b) {
    if (bit_of(vector, first + b)) word |= 1u << b;
  }
  return word;
}

// Where an IDCODE stands in a compared DR scan of length_bits, if the scan
// compares one: at bit 0 of a 32-bit scan whose mask is not 0; in a longer
// one, at its lowest compared bit, a 1 expected there, with every compared
// bit within the 32 from there and those 32 within the scan.
bool idcode_first_bit(uint32_t length_bits, const Vector& expected, const Vector& mask, uint32_t* first) {
  if (length_bits < IDCODE_BITS) return false;
  if (length_bits == IDCODE_BITS) {
    *first = 0;
    return word_of(mask, 0) != 0;
  }
  uint32_t lowest = length_bits;
  uint32_t highest = 0;
  for (uint32_t b = 0; b < length_bits; ++b) {
    if (!bit_of(mask, b)) continue;
    if (lowest == length_bits) lowest = b;
    highest = b;
  }
  if (lowest == length_bits || lowest + IDCODE_BITS > length_bits || highest >= lowest + IDCODE_BITS ||
      !bit_of(expected, lowest))
    return false;
  *first = lowest;
  return true;
}

// A loaded vector's bytes over a register's earlier ones: a shorter vector
// leaves the bytes above it as they were. In the seed profile every vector
// listed is whole.
void load_into(Vector& target, const ListedVector& vector) {
  for (size_t k = 0; k < vector.bytes.size() && k < VECTOR_BYTES; ++k) target[k] = vector.bytes[k];
}

}  // namespace

bool find_idcode_check(std::FILE* file, IdcodeCheck* check) {
  *check = IdcodeCheck{};
  PlayerReading player(file);
  // Large: it has room for XSDRINC's 255 data vectors.
  auto instruction = std::make_unique<PlayedInstruction>();
  bool ir_scanned = false;
  // XTDOMASK is the only instruction that loads the mask register, which
  // starts at 0.
  Vector mask{};
  while (player.next(instruction.get())) {
    const PlayedInstruction& played = *instruction;
    if (played.layout == nullptr || played.operands.read != played.layout->operand_count) continue;
    switch (played.opcode) {
      case XSIR:
      case XSIR2:
        if (played.operands.value[0] != 0) ir_scanned = true;
        break;
      case XTDOMASK: load_into(mask, played.vectors[0]); break;
      case XSDRTDO: {
        const uint32_t length_bits = played.operands.value[0];
        Vector expected{};
        load_into(expected, played.vectors[1]);
        uint32_t first = 0;
        if (!ir_scanned || !idcode_first_bit(length_bits, expected, mask, &first)) break;
        check->found = true;
        check->ordinal = played.ordinal;
        check->offset = played.offset;
        check->length_bits = length_bits;
        check->first_bit = first;
        check->expected = word_of(expected, first);
        check->mask = word_of(mask, first);
        return true;
      }
      default: break;
    }
  }
  return player.stop() != PLAY_READ_FAILED;
}
