#include "svf/xsvf_writer.h"

#include <stdexcept>

#include "xsvf/opcodes.h"

void XsvfWriter::put(const uint8_t* data, size_t size) {
  bytes_ += size;
  if (file_ != nullptr && !failed_ && size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

void XsvfWriter::put_number(uint64_t value, unsigned bytes) {
  uint8_t data[8];
  for (unsigned i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  put(data, bytes);
}

// The vector's bytes in the file's order: most significant first, so the
// byte that holds bit 0 comes last.
void XsvfWriter::put_vector(const Bits& bits, uint64_t length_bits) {
  if (bits.length != length_bits) throw std::logic_error("an XSVF vector of the wrong length");
  std::vector<uint8_t> data(bits.bytes.rbegin(), bits.bytes.rend());
  put(data.data(), data.size());
}

void XsvfWriter::write(uint8_t opcode, std::initializer_list<XsvfOperand> operands) {
  const XsvfInstructionLayout* layout = xsvf_instruction(opcode);
  if (layout == nullptr || operands.size() != layout->operand_count)
    throw std::logic_error("an XSVF instruction not laid out so");
  put(&opcode, 1);
  ++instructions_;
  uint64_t ir_length = 0;
  unsigned index = 0;
  for (const XsvfOperand& operand : operands) {
    const XsvfOperandKind kind = layout->operands[index++].kind;
    const bool vector = kind == OPERAND_IR_VECTOR || kind == OPERAND_DR_VECTOR;
    if (vector != (operand.bits != nullptr) || (kind == OPERAND_TEXT) != (operand.text != nullptr) ||
        kind == OPERAND_STEPS)
      throw std::logic_error("an XSVF operand of the wrong kind");
    switch (kind) {
      case OPERAND_BYTE:
      case OPERAND_STATE:
      case OPERAND_IR_LENGTH8:
        if (operand.number > 0xFF) throw std::logic_error("an XSVF byte above 255");
        put_number(operand.number, 1);
        ir_length = operand.number;
        break;
      case OPERAND_IR_LENGTH16:
        if (operand.number > 0xFFFF) throw std::logic_error("an XSVF IR length above 65535");
        put_number(operand.number, 2);
        ir_length = operand.number;
        break;
      case OPERAND_U32:
        put_number(operand.number, 4);
        if (opcode == XSDRSIZE) dr_length_ = operand.number;
        break;
      case OPERAND_IR_VECTOR: put_vector(*operand.bits, ir_length); break;
      case OPERAND_DR_VECTOR: put_vector(*operand.bits, dr_length_); break;
      case OPERAND_TEXT: {
        put(reinterpret_cast<const uint8_t*>(operand.text->data()), operand.text->size());
        const uint8_t end = 0;
        put(&end, 1);
        break;
      }
      case OPERAND_STEPS: break;
    }
  }
}
