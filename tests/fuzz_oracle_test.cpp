// The fuzz oracle on its own: given a file and the shifts a chain put out, it
// must reach the verdict of the file's rules, and notice shifts that do not
// follow the file. A lenient oracle would let the fuzz checks pass anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/oracle.h"
#include "tools/xsvf_text.h"

namespace {

// A shift of length bits: the TDI that went in and the TDO that came out,
// bit 0 first.
sim::ShiftRecord shift(bool ir, unsigned length, uint64_t tdi, uint64_t tdo, bool read = true) {
  sim::ShiftRecord record;
  record.ir = ir;
  record.read = read;
  for (unsigned i = 0; i < length; ++i) {
    record.tdi.push_back((tdi >> i) & 1);
    record.tdo.push_back((tdo >> i) & 1);
  }
  return record;
}

sim::ShiftRecord dr(unsigned length, uint64_t tdi, uint64_t tdo) { return shift(false, length, tdi, tdo); }

enum Outcome { SUCCESS, ERROR, BROKEN };

struct Case {
  const char* name;
  const char* text;
  std::vector<sim::ShiftRecord> shifts;
  Outcome outcome;
};

class OracleVerdict : public ::testing::TestWithParam<Case> {};

TEST_P(OracleVerdict, FollowsTheFile) {
  const XsvfAssembly assembly = assemble_xsvf(GetParam().text);
  ASSERT_EQ(assembly.error, "");
  const fuzzcheck::Judgement j =
      fuzzcheck::judge_xsvf(assembly.bytes.data(), assembly.bytes.size(), GetParam().shifts);
  const Outcome outcome = !j.broken.empty() ? BROKEN : j.success ? SUCCESS : ERROR;
  EXPECT_EQ(outcome, GetParam().outcome) << j.reason << j.broken;
}

const char* const READ_5A = "XSDRSIZE 8\nXTDOMASK ff\nXREPEAT 0\nXSDRTDO 3c 5a\n";
const char* const READ_5A_TWICE = "XSDRSIZE 8\nXTDOMASK ff\nXREPEAT 1\nXSDRTDO 3c 5a\n";
const char* const TWO_PIECES = "XSDRSIZE 4\nXSDRTDOB 1 5\nXSDRTDOE 2 a\n";
const char* const INCREMENT = "XSDRSIZE 8\nXTDOMASK 00\nXSETSDRMASKS 01 f0\nXSDRINC 0e 1 7\n";

INSTANTIATE_TEST_SUITE_P(
    Files, OracleVerdict,
    ::testing::Values(
        Case{"Agrees", READ_5A, {dr(8, 0x3c, 0x5a)}, SUCCESS},
        Case{"OneBitDiffers", READ_5A, {dr(8, 0x3c, 0x5b)}, ERROR},
        Case{"MaskHidesTheBit",
             "XSDRSIZE 8\nXTDOMASK fe\nXREPEAT 0\nXSDRTDO 3c 5a",
             {dr(8, 0x3c, 0x5b)},
             SUCCESS},
        // A lone scan compares whole bytes: the chain gives 0 above the length.
        Case{"ExpectedBitAboveLength",
             "XSDRSIZE 4\nXTDOMASK ff\nXREPEAT 0\nXSDRTDO 3 1a",
             {dr(4, 0x3, 0xa)},
             ERROR},
        Case{"RetryThatPasses", READ_5A_TWICE, {dr(8, 0x3c, 0x00), dr(8, 0x3c, 0x5a)}, SUCCESS},
        Case{"LastAttemptDecides", READ_5A_TWICE, {dr(8, 0x3c, 0x5a ^ 1), dr(8, 0x3c, 0x00)}, ERROR},
        Case{"NoRetryLeft", READ_5A, {dr(8, 0x3c, 0x00), dr(8, 0x3c, 0x5a)}, ERROR},
        Case{"UnreadShiftSkipped", READ_5A, {shift(false, 1, 0, 1, false), dr(8, 0x3c, 0x5a)}, SUCCESS},
        Case{"PiecesAtTheirOffsets", TWO_PIECES, {dr(8, 0x21, 0xa5)}, SUCCESS},
        Case{"FirstPieceDiffers", TWO_PIECES, {dr(8, 0x21, 0xa4)}, ERROR},
        Case{"LastPieceDiffers", TWO_PIECES, {dr(8, 0x21, 0x25)}, ERROR},
        // A piece compares its own bits only, at any place in the shift.
        Case{"PieceBitsAboveLengthIgnored",
             "XSDRSIZE 4\nXSDRTDOB 1 15\nXSDRTDOE 2 a\n",
             {dr(8, 0x21, 0xa5)},
             SUCCESS},
        Case{"IrScanComparesNothing", "XSIR 6 15\n", {shift(true, 6, 0x15, 0x3f)}, SUCCESS},
        Case{"IncrementSteps", INCREMENT, {dr(8, 0x0e, 0), dr(8, 0x7f, 0)}, SUCCESS},
        Case{"IncrementWrongValue", INCREMENT, {dr(8, 0x0e, 0), dr(8, 0x70, 0)}, BROKEN},
        Case{"RefusedEndState", "XENDDR 2\nXSDRSIZE 8\nXSDR 3c\n", {dr(8, 0x3c, 0)}, ERROR},
        Case{"SizeOverflow", "XSDRSIZE 97\n", {}, ERROR},
        // An unknown opcode ends the run: the scan after it is never asked for.
        Case{"UnknownOpcodeEndsTheRun", "XSDRSIZE 8\nBYTES 05\nXSDR 3c\n", {}, ERROR},
        Case{"MissingShift", READ_5A, {}, BROKEN},
        Case{"WrongLength", READ_5A, {dr(9, 0x3c, 0x5a)}, BROKEN},
        Case{"WrongRegister", READ_5A, {shift(true, 8, 0x3c, 0x5a)}, BROKEN},
        Case{"WrongTdi", READ_5A, {dr(8, 0x3d, 0x5a)}, BROKEN}),
    [](const auto& info) { return std::string(info.param.name); });

// After a run that ended at an unknown opcode: whether the driver must say
// the file holds text, and how far it reads the file in all.
TEST(OracleText, TellsWhatTheDriverMustSayAndRead) {
  struct TextCase {
    std::string bytes;
    bool text;
    size_t bytes_read;
  };
  for (const TextCase& c : {
           TextCase{"// x\n", true, 5},
           TextCase{"\r\n/x", true, 4},
           TextCase{std::string(100, 'A'), true, 64},
           TextCase{"\xef\xbb\xbf" + std::string(100, 'A'), true, 64},
           TextCase{"ab\xf0\x9f\x98", true, 5},
           TextCase{"A\xc2\x85" "B", false, 3},
           TextCase{"a\xe0\x80\x80", false, 3},
           TextCase{"a\xf4\x90\x80\x80", false, 3},
           TextCase{"a\xf8", false, 2},
           TextCase{"\x7f abc", false, 1},
           TextCase{"\x12\x01// x\n", false, 3},
       }) {
    SCOPED_TRACE(c.bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    const fuzzcheck::Judgement j = fuzzcheck::judge_xsvf(data, c.bytes.size(), {});
    EXPECT_TRUE(j.unknown_opcode);
    EXPECT_EQ(j.text, c.text);
    EXPECT_EQ(j.bytes_read, c.bytes_read);
  }
}

}  // namespace
