// The XSVF interpreter: how runs end, what each instruction sends, and whole
// files played against TAPs whose TDO comes from their own registers.
#include <stdio_ext.h>

#include <string>
#include <vector>

#include "jtag/observer.h"
#include "jtag/walker.h"
#include "platform/sim/sim.h"
#include "tests/support.h"

namespace {

using Lines = std::vector<std::string>;

// TDI -> TAP 0 -> TAP 1 -> TDO. An IR scan of both is (TAP 0's << 6) | TAP 1's,
// and a DR value read after reset is (TAP 0's IDCODE << 32) | TAP 1's.
void use_two_tap_chain() {
  sim::TapConfig near_tdi;
  near_tdi.ir_length = 4;
  near_tdi.idcode = 0x1BA00477;
  near_tdi.idcode_instruction = 0xE;
  near_tdi.user_registers = {{0x8, 32, {}}};
  sim::TapConfig near_tdo;
  near_tdo.ir_length = 6;
  near_tdo.idcode = 0x0362D093;
  near_tdo.idcode_instruction = 0x09;
  near_tdo.user_registers = {{0x02, 16, {}}};
  sim::set_chain({near_tdi, near_tdo});
}

Lines data_writes() {
  Lines lines;
  for (const std::string& line : written_commands()) {
    if (line.rfind("4b", 0) != 0) lines.push_back(line);
  }
  return lines;
}

struct Ending {
  const char* name;
  const char* text;
  RunResult result;
  const char* out;
  const char* err;
  bool shifts;  // whether any data command went out
};

class RunEndings : public AdapterTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunEndings, EndAsTheFileSays) {
  use_bypass_chain();
  const Ending& e = GetParam();
  const Played played = play(e.text);
  EXPECT_EQ(played.result, e.result);
  EXPECT_EQ(played.out, e.out);
  EXPECT_EQ(played.err, e.err);
  EXPECT_EQ(!data_writes().empty(), e.shifts);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RunEndings,
    ::testing::Values(
        Ending{"EmptyFile", "", RESULT_OK, "", "", false},
        Ending{"CompleteOnly", "XCOMPLETE", RESULT_OK, ".", "", false},
        Ending{"NothingAfterComplete", "XCOMPLETE\nXSDRSIZE 8\nXSDR ff", RESULT_OK, ".", "", false},
        Ending{"NoCompleteAfterWholeInstruction", "XSDRSIZE 8\nXSDR ff", RESULT_OK, "..", "", true},
        // An unknown opcode ends the run: the bytes after it are not read as
        // opcodes, so neither the XCOMPLETE nor the scans after it count.
        Ending{"UnknownOpcodeEndsTheRun", "BYTES 05 00", RESULT_UNKNOWN_OPCODE, ".", "Unknown op code 0x05\n",
               false},
        Ending{"Opcode06", "BYTES 06", RESULT_UNKNOWN_OPCODE, ".", "Unknown op code 0x06\n", false},
        // XWAIT's time begins with 0x00, which would read as XCOMPLETE.
        Ending{"WaitIsUnknown", "BYTES 17 00 00 00 01 00", RESULT_UNKNOWN_OPCODE, ".", "Unknown op code 0x17\n",
               false},
        Ending{"HighOpcode", "BYTES ff fe 00", RESULT_UNKNOWN_OPCODE, ".", "Unknown op code 0xff\n", false},
        Ending{"UnknownOpcodeAfterAScan", "XSDRSIZE 8\nXSDR ff\nBYTES 18\nXSDR 00\nXCOMPLETE",
               RESULT_UNKNOWN_OPCODE, "...", "Unknown op code 0x18\n", true},
        Ending{"SizeAtLimit", "XSDRSIZE 96\nXSDR 0", RESULT_OK, "..", "", true},
        Ending{"SizeOverLimit", "XSDRSIZE 97", RESULT_DATA_OVERFLOW, ".", "", false},
        Ending{"SizeNegativeAsSigned", "XSDRSIZE 0x80000000", RESULT_DATA_OVERFLOW, ".", "", false},
        Ending{"SizeAllOnes", "XSDRSIZE 0xffffffff", RESULT_DATA_OVERFLOW, ".", "", false},
        Ending{"IrOverLimit", "BYTES 02 61 00 00 00 00 00 00 00 00 00 00 00 00 00", RESULT_DATA_OVERFLOW, ".",
               "", false},
        Ending{"Ir2OverLimit", "BYTES 15 80 00", RESULT_DATA_OVERFLOW, ".", "", false},
        Ending{"Ir2AtLimit", "XSIR2 96 0", RESULT_OK, ".", "", true},
        Ending{"VectorCutShort", "XSDRSIZE 8\nBYTES 03", RESULT_READ_ERROR, "..", "", false},
        Ending{"SizeCutShort", "BYTES 08 00 00", RESULT_READ_ERROR, ".", "", false},
        Ending{"RepeatCutShort", "BYTES 07", RESULT_READ_ERROR, ".", "", false},
        Ending{"IrLengthCutShort", "BYTES 15 00", RESULT_READ_ERROR, ".", "", false},
        Ending{"CommentCutShort", "BYTES 16 41 42", RESULT_READ_ERROR, ".", "", false},
        Ending{"CommentSkipped", "XCOMMENT hello\nXCOMPLETE", RESULT_OK, "..", "", false},
        Ending{"StateOutOfRange", "XSTATE 2", RESULT_ILLEGAL_STATE, ".", "", false},
        Ending{"StateMissing", "BYTES 12", RESULT_ILLEGAL_STATE, ".", "", false},
        Ending{"EndIrMissing", "BYTES 13", RESULT_OK, ".", "", false},
        Ending{"EndDrMissing", "BYTES 14", RESULT_OK, ".", "", false},
        Ending{"EndIrInvalidFailsAtNextIrScan", "XENDIR 2\nXSIR 4 f", RESULT_ILLEGAL_STATE, "..", "", true},
        Ending{"EndIrInvalidLeavesZeroLengthIrAlone", "XENDIR 2\nXSIR 0 0\nXCOMPLETE", RESULT_OK, "...", "",
               false},
        Ending{"EndDrInvalidFailsAtNextDrScan", "XENDDR 7\nXSDRSIZE 1\nXSDR 1", RESULT_ILLEGAL_STATE, "...",
               "", true},
        Ending{"SdrBeforeAnyMaskAlwaysPasses", "XSDRSIZE 8\nXSDR ff\nXCOMPLETE", RESULT_OK, "...", "", true},
        Ending{"JoinedShiftLeftOpenIsNotSent", "XSDRSIZE 8\nXSDRB ff", RESULT_OK, "..", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown opcode ends the run at its own byte: nothing after it is read or
// sent, neither XWAIT's operands nor the scan after them.
TEST_F(AdapterTest, UnknownOpcodeEndsTheRunAtItsByte) {
  use_bypass_chain();
  const Played played = play("XSDRSIZE 8\nXSDR 5a\nBYTES 17 01 01 00 00 27 10\nXSDR a5\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_UNKNOWN_OPCODE);
  EXPECT_EQ(played.out, "...");
  EXPECT_EQ(played.bytes_read, 8);
  EXPECT_EQ(data_writes(), (Lines{"3b 06 5a", "6b 00 01"}));
}

// XSDRINC with N = 0 makes exactly one scan.
TEST_F(AdapterTest, IncrementWithoutStepsScansOnce) {
  use_bypass_chain();
  const Played played = play("XSDRSIZE 8\nXSDRINC 5a 0\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(data_writes(), (Lines{"3b 06 5a", "6b 00 01"}));
}

// Without XSETSDRMASKS no data bytes are read and the same value is shifted
// 1 + N times; the masks are all zero.
TEST_F(AdapterTest, IncrementWithoutMasksShiftsTheSameValue) {
  use_bypass_chain();
  const Played played = play("XSDRSIZE 8\nXSDRINC 5a 2\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(played.out, "...");
  EXPECT_EQ(data_writes(), (Lines{"3b 06 5a", "6b 00 01", "3b 06 5a", "6b 00 01", "3b 06 5a", "6b 00 01"}));
}

// When the first scan fails, neither the count byte nor any data is read.
TEST_F(AdapterTest, IncrementWhoseFirstScanFailsReadsNoFurther) {
  use_bypass_chain();
  const Played played = play(
      "XREPEAT 0\nXSDRSIZE 8\nXTDOMASK 00\nXSDRTDO 00 ff\n"  // loads an expected value that BYPASS never
                                                             // returns
      "XTDOMASK ff\nXSDRINC 00 2");
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
  // Everything up to and with XSDRINC's start vector: 2 + 5 + 2 + 3 + 2 + 2 bytes.
  EXPECT_EQ(played.bytes_read, 16);
}

TEST_F(AdapterTest, RepeatZeroGivesASingleAttempt) {
  use_bypass_chain();
  const Played played = play("XREPEAT 0\nXRUNTEST 1000\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 ff");
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{1});
}

TEST_F(AdapterTest, DefaultRepeatCountRetriesThirtyTwoTimes) {
  use_bypass_chain();
  const Played played = play("XSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 ff");
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
  EXPECT_EQ(data_writes().size(), 2u * 33);
}

TEST_F(AdapterTest, JoinedShiftGoesOutAsOneShift) {
  use_bypass_chain();
  const Played played = play("XSDRSIZE 8\nXSDRB aa\nXSDRC bb\nXSDRE cc\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(written_commands(), (Lines{"4b 03 02", "39 01 00 aa bb", "3b 06 4c", "6b 00 81", "4b 01 01"}));
}

class TwoTapChain : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    use_two_tap_chain();
  }
};

TEST_F(TwoTapChain, IdcodesReadBackAndAWrongOneFails) {
  const std::string read = "XSTATE 0\nXSTATE 1\nXSDRSIZE 64\nXTDOMASK ffffffffffffffff\nXREPEAT 0\n";
  EXPECT_EQ(play(read + "XSDRTDO 0 1ba004770362d093\nXCOMPLETE").result, RESULT_OK);
  TearDown();
  SetUp();
  EXPECT_EQ(play(read + "XSDRTDO 0 1ba004770362d092\nXCOMPLETE").result, RESULT_TDO_MISMATCH);
}

TEST_F(TwoTapChain, MaskHidesADifferingBit) {
  EXPECT_EQ(play("XSDRSIZE 64\nXTDOMASK fffffffffffffffe\nXSDRTDO 0 1ba004770362d092\nXCOMPLETE").result,
            RESULT_OK);
}

TEST_F(TwoTapChain, UserRegisterWrittenAndReadBack) {
  // TAP 0 in BYPASS, TAP 1's user register: 16 + 1 bits, TAP 1's first.
  const Played played = play(
      "XSIR 10 3c2\nXSDRSIZE 17\nXTDOMASK 1ffff\n"
      "XSDRTDO 0beef 00000\nXSDRTDO 00000 0beef\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(sim::tap_register(1, 0x02), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(sim::tap_instruction(1), 0x02u);
  EXPECT_EQ(sim::tap_instruction(0), 0xFu);
}

// A joined shift of three 11-bit pieces through TAP 1's BYPASS and TAP 0's
// 32-bit user register: the value lands one bit up, behind BYPASS.
const char* const WRITE_0x12345678 = "XSIR 10 23f\nXSDRSIZE 11\nXSDRB 4f0\nXSDRC 515\nXSDRE 091\n";

TEST_F(TwoTapChain, JoinedExpectedPiecesPassWhenEveryPieceAgrees) {
  const Played played =
      play(std::string(WRITE_0x12345678) + "XSDRTDOB 000 4f0\nXSDRTDOC 000 515\nXSDRTDOE 000 091\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(sim::tap_register(0, 0x8), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
}

struct PieceFlip {
  const char* pieces[3];
};

class JoinedPieceMismatch : public TwoTapChain, public ::testing::WithParamInterface<PieceFlip> {};

// One differing bit in any piece fails the shift, at its closing scan.
TEST_P(JoinedPieceMismatch, FailsAtTheClosingScan) {
  const PieceFlip& flip = GetParam();
  const Played played =
      play(std::string(WRITE_0x12345678) + "XSDRTDOB 000 " + flip.pieces[0] + "\nXSDRTDOC 000 " +
           flip.pieces[1] + "\nXSDRTDOE 000 " + flip.pieces[2] + "\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
  EXPECT_EQ(played.out, "........");  // the closing scan was the last instruction read
}

INSTANTIATE_TEST_SUITE_P(Pieces, JoinedPieceMismatch,
                         ::testing::Values(PieceFlip{{"4f1", "515", "091"}}, PieceFlip{{"0f0", "515", "091"}},
                                           PieceFlip{{"4f0", "514", "091"}}, PieceFlip{{"4f0", "115", "091"}},
                                           PieceFlip{{"4f0", "515", "090"}},
                                           PieceFlip{{"4f0", "515", "491"}}));

// A whole file: IDCODEs of both TAPs, a user register written and verified,
// an XSDRINC fill, and a joined shift verified piece by piece.
const char* const WHOLE_FILE = R"(
XCOMMENT two TAPs: IDCODEs, a register, an increment, a joined shift
XREPEAT 2
XSTATE 0
XSTATE 1
XSDRSIZE 64
XTDOMASK ffffffffffffffff
XSDRTDO 0 1ba004770362d093
XENDIR 1
XSIR 10 3c2             # TAP 1's 16-bit user register behind TAP 0's BYPASS
XENDIR 0
XSDRSIZE 17
XTDOMASK 1ffff
XSDRTDO 0beef 00000
XSDRTDO 00000 0beef
XTDOMASK 00000
XSETSDRMASKS 00001 0ff00
XSDRINC 00000 2 a5 5a   # 0xa501, then 0x5a02
XTDOMASK 1ffff
XRUNTEST 1000
XSDRTDO 05a02 05a02
XRUNTEST 0
XSIR 10 23f             # TAP 0's 32-bit user register behind TAP 1's BYPASS
XSDRSIZE 11
XSDRB 4f0
XSDRC 515
XSDRE 091
XENDDR 1
XSDRTDOB 000 4f0
XSDRTDOC 000 515
XSDRTDOE 000 091
XCOMPLETE
)";

TEST_F(TwoTapChain, WholeFilePlaysToSuccess) {
  const Played played = play(WHOLE_FILE);
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(played.err, "");
  EXPECT_EQ(tap_state, TAP_PAUSE_DR);
  EXPECT_EQ(sim::tap_state_name(0), "Pause-DR");
  EXPECT_EQ(sim::tap_state_name(1), "Pause-DR");
  EXPECT_EQ(sim::tap_register(1, 0x02), (std::vector<uint8_t>{0x02, 0x5A}));
  EXPECT_EQ(sim::sleeps(), std::vector<uint32_t>{1});
}

TEST_F(TwoTapChain, WholeFileWithOneExpectedBitWrongFails) {
  std::string file = WHOLE_FILE;
  const std::string good = "XSDRTDO 05a02 05a02";
  file.replace(file.find(good), good.size(), "XSDRTDO 05a02 05a03");
  const Played played = play(file);
  EXPECT_EQ(played.result, RESULT_TDO_MISMATCH);
  // XREPEAT 2: three attempts, each waiting longer.
  EXPECT_EQ(sim::sleeps(), (std::vector<uint32_t>{1, 1, 2}));
}

}  // namespace

namespace {

// What stdout still held unwritten at each run-test wait.
class PendingAtWait : public ScanObserver {
 public:
  void run_test_wait(int32_t, uint32_t) override { pending.push_back(__fpending(stdout)); }
  std::vector<size_t> pending;
};

// The dots of a regular file are not flushed one by one, but every one is
// out before a run-test wait: a person watching sees the run reach the wait.
TEST_F(AdapterTest, DotsAreOutBeforeARunTestWait) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "XREPEAT 0\n";
  text += "XRUNTEST 1000000\nXSDRSIZE 8\nXSDR 00\nXCOMPLETE\n";
  PendingAtWait watcher;
  scan_observer = &watcher;
  const Played played = play(text);
  scan_observer = nullptr;
  EXPECT_EQ(played.result, RESULT_OK);
  EXPECT_EQ(played.out, std::string(104, '.'));
  EXPECT_EQ(watcher.pending, std::vector<size_t>{0});
}

}  // namespace
