// The operand readers and the XSDRINC register arithmetic.
#include "xsvf/registers.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first n bytes of a register are its least significant ones, since index 0 holds the lowest
// byte. n must not exceed the register's size, as nothing here checks it.
Bytes low_bytes(const Vector& v, size_t n) { return Bytes(v.begin(), v.begin() + n); }

// The operations under test work on the one global xsvf_registers, so it is reset on both sides of
// each test. Tests fill in only the bytes they need and rely on the reset for zeros in the rest.
class Registers : public ::testing::Test {
 protected:
  void SetUp() override { registers_reset(); }
  void TearDown() override { registers_reset(); }
};

// A vector takes its bit length rounded up to whole bytes, so 10 bits are 2 bytes. The file gives
// the most significant byte first and the register keeps the least significant first, so file
// bytes 02 FF become register bytes FF 02.
struct VectorCase {
  uint32_t length_bits;
  Bytes file;
  RunResult result;
  // The file position after the call. It tells a length refused before any reading (0) from a read
  // that ran out of bytes partway (2).
  long consumed;
  Bytes register_low;  // the register's first bytes afterwards
};

// The fixture is already a ::testing::Test, so WithParamInterface adds only the parameter;
// TestWithParam would bring in a second Test base.
class ReadVector : public Registers, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(ReadVector, LoadsReversedAndLeavesTheTail) {
  const VectorCase& c = GetParam();
  xsvf_registers.tdo_mask.fill(0xEE);  // what the register held before
  FileOf file(c.file);
  EXPECT_EQ(read_vector(c.length_bits, &XsvfRegisters::tdo_mask, file.get()), c.result);
  EXPECT_EQ(file.position(), c.consumed);
  EXPECT_EQ(low_bytes(xsvf_registers.tdo_mask, c.register_low.size()), c.register_low);
  // After a failure only the bytes listed in register_low are compared; after a success the whole
  // rest of the register must still hold the fill.
  if (c.result == RESULT_OK) {
    for (size_t k = c.register_low.size(); k < VECTOR_BYTES; ++k) {
      EXPECT_EQ(xsvf_registers.tdo_mask[k], 0xEE) << "byte " << k;
    }
  }
}

// 96 bits fill the 12-byte register exactly and 97 would need a 13th byte. With 0xFFFFFFFF,
// rounding up by adding 7 in 32 bits would wrap to 6, giving 0 bytes and a false success.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadVector,
    ::testing::Values(
        VectorCase{10, {0x02, 0xFF}, RESULT_OK, 2, {0xFF, 0x02, 0xEE}},
        // The high bits of the top byte, outside the vector, stay as read.
        VectorCase{10, {0xFE, 0x01}, RESULT_OK, 2, {0x01, 0xFE}}, VectorCase{0, {0x55}, RESULT_OK, 0, {0xEE}},
        VectorCase{96,
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                   RESULT_OK,
                   12,
                   {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        VectorCase{97, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, RESULT_DATA_OVERFLOW, 0, {0xEE, 0xEE}},
        VectorCase{0xFFFFFFFF, {1, 2}, RESULT_DATA_OVERFLOW, 0, {0xEE}},
        // A 3-byte vector with two bytes left: the register is not written.
        VectorCase{24, {0x12, 0x34}, RESULT_READ_ERROR, 2, {0xEE, 0xEE, 0xEE}}));

// The first four bytes are 0x000001F4, or 500. Three bytes remain, one too few for the second
// read.
TEST_F(Registers, ReadU32IsMostSignificantByteFirst) {
  FileOf file({0x00, 0x00, 0x01, 0xF4, 0x80, 0x00, 0x00});
  uint32_t value = 0;
  EXPECT_EQ(read_u32_be(file.get(), &value), RESULT_OK);
  EXPECT_EQ(value, 500u);
  EXPECT_EQ(read_u32_be(file.get(), &value), RESULT_READ_ERROR);
}

// consumed includes the terminating zero byte, so "abc" and its zero make 4 and the 0x41 after
// them stays unread. Without a zero, the text is read to the end of the file before the error.
struct CommentCase {
  Bytes file;
  RunResult result;
  long consumed;
};

class SkipComment : public Registers, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(SkipComment, ConsumesUpToAndWithTheZeroByte) {
  FileOf file(GetParam().file);
  EXPECT_EQ(skip_comment(file.get()), GetParam().result);
  EXPECT_EQ(file.position(), GetParam().consumed);
}

INSTANTIATE_TEST_SUITE_P(Texts, SkipComment,
                         ::testing::Values(CommentCase{{0x00, 0x41}, RESULT_OK, 1},
                                           CommentCase{{'a', 'b', 'c', 0x00, 0x41}, RESULT_OK, 4},
                                           CommentCase{{'a', 'b'}, RESULT_READ_ERROR, 2},
                                           CommentCase{{}, RESULT_READ_ERROR, 0}));

TEST_F(Registers, CountMaskBitsCountsWholeBytes) {
  xsvf_registers.data_mask[0] = 0x0F;
  xsvf_registers.data_mask[1] = 0x01;
  EXPECT_EQ(count_mask_bits(16), 5u);
  EXPECT_EQ(count_mask_bits(8), 4u);
  EXPECT_EQ(count_mask_bits(9), 5u);  // the top byte counts whole
  xsvf_registers.data_mask.fill(0xFF);
  EXPECT_EQ(count_mask_bits(96), 96u);
}

// Bytes are least significant first. The third byte of tdi, 0x07, shows where the addition stops:
// it stays 0x07 unless the length reaches it.
struct AddCase {
  uint32_t length_bits;
  Bytes tdi;
  Bytes addr;
  Bytes sum;  // tdi_value's first three bytes afterwards
};

class AddAddressMask : public Registers, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddAddressMask, AddsWithCarryAndDropsTheLastCarry) {
  const AddCase& c = GetParam();
  std::copy(c.tdi.begin(), c.tdi.end(), xsvf_registers.tdi_value.begin());
  std::copy(c.addr.begin(), c.addr.end(), xsvf_registers.addr_mask.begin());
  // The copy proves that the addend is only read, so it can be added again.
  const Vector addr_before = xsvf_registers.addr_mask;
  add_address_mask(c.length_bits);
  EXPECT_EQ(low_bytes(xsvf_registers.tdi_value, 3), c.sum);
  EXPECT_EQ(xsvf_registers.addr_mask, addr_before);
}

// FF 00 plus 01 00 is 0x00FF + 1 = 0x0100, stored as 00 01. At 12 bits the top byte still adds
// whole: FF FF becomes 00 00, where a sum confined to 12 bits would leave F0 in the second byte.
// At 24 bits the carry reaches the third byte and makes it 08.
INSTANTIATE_TEST_SUITE_P(Sums, AddAddressMask,
                         ::testing::Values(AddCase{16, {0xFF, 0x00, 0x07}, {0x01, 0x00}, {0x00, 0x01, 0x07}},
                                           AddCase{16, {0xFF, 0xFF, 0x07}, {0x01, 0x00}, {0x00, 0x00, 0x07}},
                                           AddCase{12, {0xFF, 0xFF, 0x07}, {0x01, 0x00}, {0x00, 0x00, 0x07}},
                                           AddCase{24, {0xFF, 0xFF, 0x07}, {0x01, 0x00}, {0x00, 0x00, 0x08}},
                                           AddCase{0, {0xFF, 0xFF, 0x07}, {0x01, 0x01}, {0xFF, 0xFF, 0x07}}));

// The carry passes through each byte in turn and is dropped after the last, leaving all zeros.
TEST_F(Registers, AddAddressMaskCarriesAcrossAllTwelveBytes) {
  xsvf_registers.tdi_value.fill(0xFF);
  xsvf_registers.addr_mask[0] = 0x01;
  add_address_mask(96);
  EXPECT_EQ(xsvf_registers.tdi_value, Vector{});
}

struct InsertCase {
  uint32_t length_bits;
  Bytes mask;
  Bytes data;
  Bytes tdi_before;
  Bytes tdi_after;
};

class InsertDataBits : public Registers, public ::testing::WithParamInterface<InsertCase> {};

// Mask bits are taken from bit 0 of byte 0 upwards, and each 1-bit uses up the next bit of
// next_data, so the data is packed without gaps however sparse the mask is.
TEST_P(InsertDataBits, DepositsDataAtTheMaskBitsInOrder) {
  const InsertCase& c = GetParam();
  std::copy(c.mask.begin(), c.mask.end(), xsvf_registers.data_mask.begin());
  std::copy(c.data.begin(), c.data.end(), xsvf_registers.next_data.begin());
  std::copy(c.tdi_before.begin(), c.tdi_before.end(), xsvf_registers.tdi_value.begin());
  insert_data_bits(c.length_bits);
  EXPECT_EQ(low_bytes(xsvf_registers.tdi_value, c.tdi_after.size()), c.tdi_after);
}

// In the 16-bit case, mask bits 4 to 7 take the low four data bits, B, and bits 8 to 11 take the
// next four, A, giving B0 0A. In the last case the second data bit is 1, so a deposit past 8 bits
// would show as 01 in the second byte.
INSTANTIATE_TEST_SUITE_P(Deposits, InsertDataBits,
                         ::testing::Values(
                             // Mask bits 0, 2, 5 and 7 take data bits 1, 1, 0 and 1.
                             InsertCase{8, {0xA5}, {0x0B}, {0x00}, {0x85}},
                             // Bits at the mask's 0-bits keep their value; a 0 data bit clears.
                             InsertCase{8, {0xA5}, {0x00}, {0xFF}, {0x5A}},
                             // The deposit runs on across the byte boundary.
                             InsertCase{16, {0xF0, 0x0F}, {0xAB}, {0x00, 0x00}, {0xB0, 0x0A}},
                             // Only the vector's bytes take part.
                             InsertCase{8, {0x01, 0x01}, {0x03}, {0x00, 0x00}, {0x01, 0x00}}));

}  // namespace
