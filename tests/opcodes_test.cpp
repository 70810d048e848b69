// The opcode table: which profile plays each instruction, and that the
// table's operand reader ends every instruction where the text form's
// assembler, written apart from it, ends its bytes.
#include "xsvf/opcodes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support.h"
#include "tools/xsvf_text.h"

namespace {

TEST(OpcodeTable, EachOpcodePlaysFromItsProfileOn) {
  // Opcodes 0x00 to 0x16 but 0x05 and 0x06 are the player's own; 0x17 to
  // 0x1C the format's others; the rest no instruction at all.
  for (unsigned opcode = 0; opcode <= 0xFF; ++opcode) {
    const uint8_t op = static_cast<uint8_t>(opcode);
    const bool assigned = opcode <= XTRST && opcode != 0x05 && opcode != 0x06;
    const bool seed = assigned && opcode <= XCOMMENT;
    EXPECT_EQ(xsvf_instruction(op) != nullptr, assigned) << opcode;
    EXPECT_EQ(played_instruction(op, XSVF_PROFILE_SEED) != nullptr, seed) << opcode;
    EXPECT_EQ(played_instruction(op, XSVF_PROFILE_FULL) != nullptr, assigned) << opcode;
  }
}

struct LayoutCase {
  const char* text;       // the instruction in the text form
  uint8_t opcode;
  size_t bytes;           // the opcode and its operands
  std::vector<uint32_t> values;  // each operand as read: a number, or a vector's length
};

class OperandLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OperandLayout, ReaderTakesWhatTheAssemblerWrote) {
  const LayoutCase& c = GetParam();
  // XSDRSIZE 40 first, for the DR vectors; it is not read here.
  const XsvfAssembly prefix = assemble_xsvf("XSDRSIZE 40\n");
  const XsvfAssembly assembly = assemble_xsvf(std::string("XSDRSIZE 40\n") + c.text + "\n");
  ASSERT_EQ(assembly.error, "");
  const std::vector<uint8_t> bytes(assembly.bytes.begin() + static_cast<long>(prefix.bytes.size()),
                                   assembly.bytes.end());
  ASSERT_EQ(bytes.size(), c.bytes);
  ASSERT_EQ(bytes[0], c.opcode);
  const XsvfInstructionLayout* layout = xsvf_instruction(c.opcode);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->operand_count, c.values.size());

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data() + 1, 1, bytes.size() - 1, file);
  std::fputc(0xA5, file);  // a byte after the instruction, which stays unread
  std::rewind(file);
  XsvfRegisters registers{};
  XsvfOperandValues values;
  EXPECT_EQ(read_operands(*layout, XSVF_PROFILE_FULL, 40, registers, file, &values), RESULT_OK);
  EXPECT_EQ(values.bytes, bytes.size() - 1);
  EXPECT_EQ(values.read, c.values.size());
  for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(values.value[i], c.values[i]) << "operand " << i;
  EXPECT_EQ(std::fgetc(file), 0xA5);
  std::fclose(file);
}

INSTANTIATE_TEST_SUITE_P(
    FormatBeyondTheSeedSet, OperandLayout,
    ::testing::Values(LayoutCase{"XWAIT 6 1 20", XWAIT, 7, {6, 1, 20}},
                      LayoutCase{"XWAITSTATE 1 13 70000 0x12345678", XWAITSTATE, 11, {1, 13, 70000, 0x12345678}},
                      LayoutCase{"LCOUNT 0x01000000", LCOUNT, 5, {0x01000000}},
                      LayoutCase{"LDELAY 6 300 1000", LDELAY, 10, {6, 300, 1000}},
                      LayoutCase{"LSDR 0102030405 ffffffffff", LSDR, 11, {40, 40}},
                      LayoutCase{"XTRST 3", XTRST, 2, {3}}));

}  // namespace
