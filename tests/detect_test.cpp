// Chain detection in the process, on the simulated adapter: the shift with
// TDO read-back on the wire, the reading of simulated chains (their devices,
// their IR length, and the ones that are no chain), the IDCODE check found in
// a file, and the makers' names.
#include "app/detect.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/jep106.h"
#include "jtag/shift.h"
#include "jtag/walker.h"
#include "platform/sim/sim.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"
#include "xsvf/idcode_check.h"

namespace {

// Bits in the layout of the shift: bit i in byte i / 8 at bit i % 8.
std::vector<uint8_t> packed(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bytes;
}

std::vector<uint8_t> unpacked(const std::vector<uint8_t>& bytes, size_t length_bits) {
  std::vector<uint8_t> bits(length_bits);
  for (size_t i = 0; i < length_bits; ++i) bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
  return bits;
}

// A fixed pattern with runs of ones and zeros of many lengths.
std::vector<uint8_t> pattern_bits(size_t length_bits) {
  std::vector<uint8_t> bits(length_bits);
  uint32_t state = 0x2545F491;
  for (uint8_t& bit : bits) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bit = state & 1;
  }
  return bits;
}

sim::TapConfig tap_with(unsigned ir_length, std::optional<uint32_t> idcode) {
  sim::TapConfig tap;
  tap.ir_length = ir_length;
  tap.idcode = idcode;
  return tap;
}

using Lines = std::vector<std::string>;

// --- the shift ------------------------------------------------------------------

struct ShiftCase {
  const char* name;
  TapState shift_state;
  uint32_t length_bits;
  unsigned byte_commands;  // 0x39 commands: at most 65536 bytes each
};

class ShiftWithReadback : public AdapterTest, public ::testing::WithParamInterface<ShiftCase> {};

// What the simulator saw of the shift, edge by edge, is what was sent and
// what came back, whatever the length.
TEST_P(ShiftWithReadback, SendsEveryBitAndReadsBackWhatTheChainShiftedOut) {
  const ShiftCase& c = GetParam();
  const std::vector<uint8_t> tdi = pattern_bits(c.length_bits);
  std::vector<uint8_t> tdo((c.length_bits + 7) / 8, 0xA5);
  sim::record_shifts(true);
  ASSERT_EQ(shift_with_readback(c.shift_state, packed(tdi).data(), c.length_bits, tdo.data()), RESULT_OK);

  const std::vector<sim::ShiftRecord> records = sim::take_shift_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ir, c.shift_state == TAP_SHIFT_IR);
  EXPECT_TRUE(records[0].read);
  EXPECT_EQ(records[0].tdi, tdi);
  EXPECT_EQ(unpacked(tdo, c.length_bits), records[0].tdo);
  // Nothing above the length.
  if (c.length_bits % 8 != 0) {
    EXPECT_EQ(tdo.back() >> (c.length_bits % 8), 0);
  }
  const TapState exit1 = static_cast<TapState>(c.shift_state + 1);
  EXPECT_EQ(tap_state, exit1);
  for (size_t t = 0; t < sim::tap_count(); ++t) EXPECT_EQ(sim::tap_state_name(t), state_name(exit1));
  unsigned byte_commands = 0;
  for (const std::string& write : written_commands()) byte_commands += write.rfind("39 ", 0) == 0;
  EXPECT_EQ(byte_commands, c.byte_commands);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShiftWithReadback,
                         ::testing::Values(ShiftCase{"OneBit", TAP_SHIFT_DR, 1, 0},
                                           ShiftCase{"EightBits", TAP_SHIFT_DR, 8, 0},
                                           ShiftCase{"NineBits", TAP_SHIFT_DR, 9, 1},
                                           ShiftCase{"SeventeenBits", TAP_SHIFT_IR, 17, 1},
                                           ShiftCase{"ThreeThousandBits", TAP_SHIFT_IR, 3072, 1},
                                           // 65537 whole bytes before the last two bits.
                                           ShiftCase{"TwoByteCommands", TAP_SHIFT_DR, 65537 * 8 + 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, ShiftWithReadbackSendsBytesThenBitsThenTheExitBit) {
  // Bits 0-7 0x5a, bit 8 1, bit 9 (the exit bit) 0.
  const uint8_t tdi[] = {0x5A, 0x01};
  uint8_t tdo[2] = {};
  ASSERT_EQ(shift_with_readback(TAP_SHIFT_DR, tdi, 10, tdo), RESULT_OK);
  EXPECT_EQ(written_commands(), (Lines{"4b 03 02", "39 00 00 5a", "3b 00 01", "6b 00 01"}));
}

TEST_F(AdapterTest, ShiftWithReadbackRefusesNoBitsAndAStateThatIsNoShift) {
  uint8_t byte = 0;
  EXPECT_EQ(shift_with_readback(TAP_SHIFT_DR, &byte, 0, &byte), RESULT_ILLEGAL_STATE);
  EXPECT_EQ(shift_with_readback(TAP_PAUSE_DR, &byte, 8, &byte), RESULT_ILLEGAL_STATE);
  EXPECT_TRUE(written_commands().empty());
  EXPECT_EQ(tap_state, TAP_TEST_LOGIC_RESET);
}

TEST_F(AdapterTest, ShiftWithReadbackEndsInLinkFailWhenAReadFails) {
  sim::fail_call(sim::Op::Read, 1, FT_IO_ERROR);
  const std::vector<uint8_t> tdi(4, 0xFF);
  std::vector<uint8_t> tdo(4);
  testing::internal::CaptureStderr();
  int exit_status = -1;
  try {
    shift_with_readback(TAP_SHIFT_DR, tdi.data(), 32, tdo.data());
  } catch (const LinkExit& exit) {
    exit_status = exit.exit_status;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FTDI Error 4: Cannot read TDI bytes\n");
  EXPECT_EQ(exit_status, 3);
  EXPECT_FALSE(sim::device_open());
}

// --- reading chains -------------------------------------------------------------

struct ChainCase {
  const char* name;
  std::vector<sim::TapConfig> taps;  // from TDI to TDO
  std::optional<bool> stuck_tdo;
  ChainFinding finding;
  std::vector<std::optional<uint32_t>> devices;  // from TDI to TDO, each IDCODE or BYPASS
  uint32_t ir_bits;
};

std::vector<sim::TapConfig> many_taps(size_t count, unsigned ir_length, bool with_idcode) {
  std::vector<sim::TapConfig> taps;
  for (size_t i = 0; i < count; ++i)
    taps.push_back(
        tap_with(ir_length, with_idcode ? std::optional<uint32_t>(0x10000001u + (i << 12)) : std::nullopt));
  return taps;
}

std::vector<std::optional<uint32_t>> idcodes_of(const std::vector<sim::TapConfig>& taps) {
  std::vector<std::optional<uint32_t>> idcodes;
  for (const sim::TapConfig& tap : taps) idcodes.push_back(tap.idcode);
  return idcodes;
}

std::vector<ChainCase> chain_cases() {
  const std::vector<sim::TapConfig> limit = many_taps(32, 2, true);
  const std::vector<sim::TapConfig> widest_ir = many_taps(32, 64, true);
  return {
      {"OneWithIdcode", {tap_with(5, 0x0362D093)}, {}, CHAIN_READ, {0x0362D093}, 5},
      {"OneBypass", {tap_with(2, std::nullopt)}, {}, CHAIN_READ, {std::nullopt}, 2},
      {"DefaultTwo", sim::default_chain(), {}, CHAIN_READ, {0x3A52C0D5, 0x16E9B0A3}, 14},
      {"TwoBypassNearTdi",
       {tap_with(4, std::nullopt), tap_with(6, 0x16E9B0A3)},
       {},
       CHAIN_READ,
       {std::nullopt, 0x16E9B0A3},
       10},
      {"ThreeMixed",
       {tap_with(4, 0x0362D093), tap_with(6, std::nullopt), tap_with(8, 0x4BA00477)},
       {},
       CHAIN_READ,
       {0x0362D093, std::nullopt, 0x4BA00477},
       18},
      {"ThreeBypass",
       {tap_with(3, std::nullopt), tap_with(3, std::nullopt), tap_with(3, std::nullopt)},
       {},
       CHAIN_READ,
       {std::nullopt, std::nullopt, std::nullopt},
       9},
      {"ThirtyTwoDevices", limit, {}, CHAIN_READ, idcodes_of(limit), 64},
      {"ThirtyThreeWithIdcode", many_taps(33, 2, true), {}, CHAIN_NO_END, {}, 0},
      {"ThirtyThreeBypass", many_taps(33, 2, false), {}, CHAIN_NO_END, {}, 0},
      {"IrOf2048Bits", widest_ir, {}, CHAIN_READ, idcodes_of(widest_ir), 2048},
      {"TdoStuckHigh", sim::default_chain(), true, CHAIN_TDO_HIGH, {}, 0},
      {"TdoStuckLow", sim::default_chain(), false, CHAIN_TDO_LOW, {}, 0},
      {"NoTapBetweenTdiAndTdo", {}, {}, CHAIN_NO_DEVICE, {}, 0},
  };
}

class ReadChain : public AdapterTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ReadChain, FindsTheDevicesFromTdiToTdoAndTheIrLength) {
  const ChainCase& c = GetParam();
  sim::set_chain(c.taps);
  sim::set_stuck_tdo(c.stuck_tdo);
  sim::record_shifts(true);
  const ChainReading reading = read_chain();
  EXPECT_EQ(reading.finding, c.finding);
  std::vector<std::optional<uint32_t>> devices;
  for (const ChainDevice& device : reading.devices)
    devices.push_back(device.has_idcode ? std::optional<uint32_t>(device.idcode) : std::nullopt);
  EXPECT_EQ(devices, c.devices);
  EXPECT_EQ(reading.ir_bits, c.ir_bits);

  // Every TAP ends back in Test-Logic-Reset, and the instruction registers
  // held all ones when the IR shift passed Update-IR: BYPASS, never the
  // all-zero instruction.
  for (size_t t = 0; t < sim::tap_count(); ++t) EXPECT_EQ(sim::tap_state_name(t), "Test-Logic-Reset") << t;
  const std::vector<sim::ShiftRecord> records = sim::take_shift_records();
  if (c.taps.empty()) return;
  ASSERT_EQ(records.size(), 2u);
  ASSERT_TRUE(records[1].ir);
  uint32_t ir_total = 0;
  for (const sim::TapConfig& tap : c.taps) ir_total += tap.ir_length;
  const std::vector<uint8_t>& ir_tdi = records[1].tdi;
  ASSERT_GE(ir_tdi.size(), ir_total);
  EXPECT_EQ(std::count(ir_tdi.end() - ir_total, ir_tdi.end(), 1), ir_total);
}

INSTANTIATE_TEST_SUITE_P(Chains, ReadChain, ::testing::ValuesIn(chain_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, ReadChainResetsTheChainAndSetsNoStatusPins) {
  const std::vector<uint8_t> pins_before = sim::high_byte_history();
  // As at the start of a process: the chain's state is not known.
  tap_state_reset = false;
  read_chain();
  const Lines writes = written_commands();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes.front(), "4b 04 1f");
  EXPECT_EQ(writes[1], "4b 03 02");
  EXPECT_EQ(writes.back(), "4b 04 1f");
  EXPECT_EQ(sim::high_byte_history(), pins_before);
  EXPECT_EQ(tap_state, TAP_TEST_LOGIC_RESET);
}

// TDO that no simulated chain gives: the data registers of one BYPASS
// device, and an IR shift whose TDO reads 0 where it is told.
std::vector<uint8_t> one_bypass_dr() {
  std::vector<uint8_t> dr(DETECT_DR_BITS / 8, 0xFF);
  dr[0] = 0xFE;
  return dr;
}

std::vector<uint8_t> ir_with_zeros_at(std::vector<uint32_t> zeros) {
  std::vector<uint8_t> ir((DETECT_IR_SHIFT_BITS + 7) / 8, 0xFF);
  // The captured bits of a 2-bit instruction register: 1, then 0.
  zeros.push_back(1);
  for (const uint32_t at : zeros) ir[at / 8] &= static_cast<uint8_t>(~(1u << (at % 8)));
  return ir;
}

TEST(ReadChainTdo, MeasuresTheIrOnlyWhenTheZeroComesOutOnceAndInTime) {
  struct Stream {
    const char* name;
    std::vector<uint32_t> zeros;  // where TDO reads 0 besides the captured bit
    ChainFinding finding;
    uint32_t ir_bits;
  };
  const uint32_t fill = DETECT_IR_MOST_BITS;
  for (const Stream& s : {Stream{"ThroughTwoBits", {fill + 2}, CHAIN_READ, 2},
                          Stream{"ThroughTheMost", {fill + fill}, CHAIN_READ, fill},
                          Stream{"NeverOut", {}, CHAIN_IR_NOT_MEASURED, 0},
                          Stream{"OutAtOnce", {fill}, CHAIN_IR_NOT_MEASURED, 0},
                          Stream{"TwiceOut", {fill + 2, fill + 40}, CHAIN_IR_NOT_MEASURED, 0},
                          Stream{"FillNotThrough", {fill + 2, fill - 1}, CHAIN_IR_NOT_MEASURED, 0}}) {
    const ChainReading reading = read_chain_tdo(one_bypass_dr(), ir_with_zeros_at(s.zeros));
    EXPECT_EQ(reading.finding, s.finding) << s.name;
    EXPECT_EQ(reading.ir_bits, s.ir_bits) << s.name;
    EXPECT_EQ(reading.devices.size(), 1u) << s.name;
  }
}

// 32 ones where a register would start, and then a zero, is no end of the
// chain.
TEST(ReadChainTdo, OnesWithAZeroAfterThemAreNoEnd) {
  std::vector<uint8_t> dr = one_bypass_dr();
  dr[10] = 0xFE;
  EXPECT_EQ(read_chain_tdo(dr, ir_with_zeros_at({DETECT_IR_MOST_BITS + 2})).finding, CHAIN_NO_END);
}

// --- the IDCODE check of a file -------------------------------------------------

// An IDCODE check after an IR scan of 100 bits (a chain of long
// instruction registers, XSIR2), one at bit 131 of a 200-bit DR scan
// (bits below it compared: none; above it: none), and one after a path of
// XSTATEs through Pause-IR, as CoolRunner-II files walk them.
constexpr char LONG_XSIR2[] =
    "XSIR2 100 ffffffffffffffffffffffff9\nXSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 0362d093\n";
constexpr char LONG_DR[] =
    "XSIR 14 3f10\nXSDRSIZE 200\nXTDOMASK 0000000007fffffff800000000000000000000000000000000\n"
    "XSDRTDO 00000000000000000000000000000000000000000000000000 "
    "0000000000b74d851800000000000000000000000000000000\n";
constexpr char STATE_PATH[] =
    "XSTATE 1\nXSIR 14 3f10\nXSTATE 13\nXSTATE 14\nXSDRSIZE 33\nXTDOMASK 1fffffffe\n"
    "XSDRTDO 000000000 02dd36147\n";

struct CheckCase {
  const char* name;
  const char* text;
  bool found;
  uint64_t ordinal = 0;
  uint32_t length_bits = 0;
  uint32_t first_bit = 0;
  uint32_t expected = 0;
  uint32_t mask = 0;
  XsvfProfile profile = XSVF_PROFILE_SEED;
};

// The IDCODE check of the assembled text, read in the profile.
IdcodeCheck idcode_check_of(const std::string& text, XsvfProfile profile) {
  const XsvfAssembly assembly = assemble_xsvf(text);
  EXPECT_EQ(assembly.error, "");
  const FileOf file(assembly.bytes);
  IdcodeCheck check;
  if (file.get() == nullptr) return check;
  EXPECT_TRUE(find_idcode_check(file.get(), &check, profile));
  return check;
}

class FindIdcodeCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FindIdcodeCheck, FindsTheFirstXsdrtdoThatComparesAnIdcodeAfterAnIrScan) {
  const CheckCase& c = GetParam();
  const IdcodeCheck check = idcode_check_of(c.text, c.profile);
  EXPECT_EQ(check.found, c.found);
  if (!c.found) return;
  EXPECT_EQ(check.ordinal, c.ordinal);
  EXPECT_EQ(check.length_bits, c.length_bits);
  EXPECT_EQ(check.first_bit, c.first_bit);
  EXPECT_EQ(check.expected, c.expected);
  EXPECT_EQ(check.mask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FindIdcodeCheck,
    ::testing::Values(
        CheckCase{"ThirtyTwoBits", "XSIR 6 09\nXSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 0362d093\n",
                  true, 4, 32, 0, 0x0362D093, 0xFFFFFFFF},
        CheckCase{"UnderAMask", "XSIR 6 09\nXSDRSIZE 32\nXTDOMASK 0fffffff\nXSDRTDO 00000000 f362d093\n",
                  true, 4, 32, 0, 0xF362D093, 0x0FFFFFFF},
        // The mask register as the player holds it: loaded at 8 bits, its
        // other bytes still 0.
        CheckCase{"MaskLoadedShorter",
                  "XSDRSIZE 8\nXTDOMASK ff\nXSIR 6 09\nXSDRSIZE 32\nXSDRTDO 00000000 0362d093\n", true, 5, 32,
                  0, 0x0362D093, 0x000000FF},
        CheckCase{"BypassBitAfterIt",
                  "XSIR 14 3f10\nXSDRSIZE 33\nXTDOMASK 00fffffff\nXSDRTDO 000000000 006e9b0a3\n", true, 4, 33,
                  0, 0x06E9B0A3, 0x0FFFFFFF},
        CheckCase{"BypassBitBeforeIt",
                  "XSIR 14 3f10\nXSDRSIZE 33\nXTDOMASK 1fffffffe\nXSDRTDO 000000000 02dd36147\n", true, 4, 33,
                  1, 0x16E9B0A3, 0xFFFFFFFF},
        CheckCase{"TheFirstAfterTheIrScan",
                  "XSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 11111111\nXSIR 6 09\n"
                  "XSDRTDO 00000000 0362d093\nXSDRTDO 00000000 22222223\n",
                  true, 5, 32, 0, 0x0362D093, 0xFFFFFFFF},
        CheckCase{"NoIrScan", "XSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 0362d093\n", false},
        CheckCase{"IrScanOfNoBits", "BYTES 02 00\nXSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 0362d093\n",
                  false},
        CheckCase{"NothingCompared", "XSIR 6 09\nXSDRSIZE 32\nXTDOMASK 00000000\nXSDRTDO 00000000 0362d093\n",
                  false},
        CheckCase{"TwoIdcodesAtOnce",
                  "XSIR 14 0910\nXSDRSIZE 64\nXTDOMASK ffffffffffffffff\nXSDRTDO 0000000000000000 "
                  "3a52c0d516e9b0a3\n",
                  false},
        CheckCase{"NoOneWhereItWouldStart",
                  "XSIR 14 3f10\nXSDRSIZE 40\nXTDOMASK 00ffffffff\nXSDRTDO 0000000000 "
                  "0016e9b0a2\n",
                  false},
        CheckCase{"RunEndsBeforeIt",
                  "XSIR 6 09\nXSTATE 7\nXSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 0362d093\n", false},
        CheckCase{"CutShort", "XSIR 6 09\nXSDRSIZE 32\nXTDOMASK ffffffff\nBYTES 09 00 00 00 00 03 62\n",
                  false},
        // What only the full profile plays: the file is read as the player
        // reads it in the profile asked for, so that the seed profile's run
        // ends before the check.
        CheckCase{"AfterALongXsir2Seed", LONG_XSIR2, false},
        CheckCase{"AfterALongXsir2Full", LONG_XSIR2, true, 4, 32, 0, 0x0362D093, 0xFFFFFFFF,
                  XSVF_PROFILE_FULL},
        CheckCase{"InALongDrScanSeed", LONG_DR, false},
        CheckCase{"AfterAStatePathSeed", STATE_PATH, false},
        CheckCase{"InALongDrScanFull", LONG_DR, true, 4, 200, 131, 0x16E9B0A3, 0xFFFFFFFF, XSVF_PROFILE_FULL},
        CheckCase{"AfterAStatePathFull", STATE_PATH, true, 7, 33, 1, 0x16E9B0A3, 0xFFFFFFFF,
                  XSVF_PROFILE_FULL}),
    [](const auto& info) { return std::string(info.param.name); });

// An IDCODE in the middle of a DR scan of thousands of bits, as a chain of
// many devices reads one of them, is found where it stands.
TEST(FindIdcodeCheck, FindsAnIdcodeDeepInALongScanInTheFullProfile) {
  constexpr uint32_t LENGTH = 6000, FIRST = 3001;
  const auto hex = [](uint32_t shift, uint32_t word) {
    // 1500 digits, most significant first, `word` at bit `shift`.
    std::string digits(LENGTH / 4, '0');
    for (uint32_t b = 0; b < 32; ++b) {
      if (((word >> b) & 1) == 0) continue;
      const uint32_t bit = shift + b;
      char& digit = digits[digits.size() - 1 - bit / 4];
      const unsigned value =
          static_cast<unsigned>(digit >= 'a' ? digit - 'a' + 10 : digit - '0') | 1u << (bit % 4);
      digit = "0123456789abcdef"[value];
    }
    return digits;
  };
  const IdcodeCheck check = idcode_check_of("XSIR 8 10\nXSDRSIZE 6000\nXTDOMASK " + hex(FIRST, 0xFFFFFFFF) +
                                                "\nXSDRTDO " + hex(0, 0) + " " + hex(FIRST, 0x16E9B0A3) + "\n",
                                            XSVF_PROFILE_FULL);
  EXPECT_TRUE(check.found);
  EXPECT_EQ(check.length_bits, LENGTH);
  EXPECT_EQ(check.first_bit, FIRST);
  EXPECT_EQ(check.expected, 0x16E9B0A3u);
  EXPECT_EQ(check.mask, 0xFFFFFFFFu);
}

TEST(FindIdcodeCheck, AFailedReadOfTheFileIsSaid) {
  const XsvfAssembly assembly = assemble_xsvf("XSIR 6 09\nXSDRSIZE 32\nXTDOMASK ffffffff\n");
  ASSERT_EQ(assembly.error, "");
  test_file_bytes = assembly.bytes;
  test_file_fails_after = static_cast<long>(assembly.bytes.size());
  std::FILE* file = open_test_file("board.xsvf");
  ASSERT_NE(file, nullptr);
  IdcodeCheck check;
  EXPECT_FALSE(find_idcode_check(file, &check));
  EXPECT_FALSE(check.found);
  std::fclose(file);
  test_file_fails_after = -1;
}

// --- makers ---------------------------------------------------------------------

TEST(Jep106, NamesMakersFromTheManufacturerFieldInEveryBank) {
  struct Known {
    uint32_t idcode;
    const char* maker;  // nullptr: not in the table
    unsigned bank;
    unsigned code;
  };
  for (const Known& k : {Known{0x0362D093, "Xilinx (AMD)", 1, 0x49}, Known{0x4BA00477, "ARM", 5, 0x3B},
                         Known{0x1100481B, "Gowin Semiconductor", 9, 0x0D},
                         Known{0x00210A79, "Efinix", 11, 0x3C}, Known{0x3A52C0D5, nullptr, 1, 0x6A}}) {
    const uint16_t manufacturer = static_cast<uint16_t>((k.idcode >> 1) & 0x7FF);
    EXPECT_EQ(jep106_bank(manufacturer), k.bank) << std::hex << k.idcode;
    EXPECT_EQ(jep106_code(manufacturer), k.code) << std::hex << k.idcode;
    const char* maker = jep106_maker(manufacturer);
    EXPECT_EQ(maker == nullptr ? std::string("none") : std::string(maker), k.maker ? k.maker : "none");
  }
}

}  // namespace
