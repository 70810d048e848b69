// selvor-inspect's readings and reports: the scan engine's count of its work
// against the engine itself on the simulated adapter, where the listing ends
// against where the player really ends, and the listing, check and estimate
// of small files.
#include "app/inspect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/state.h"
#include "jtag/scan.h"
#include "jtag/scan_internal.h"
#include "jtag/walker.h"
#include "platform/sim/sim.h"
#include "tests/program_runner.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"
#include "xsvf/inspect.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes assembled(const std::string& text) {
  const XsvfAssembly assembly = assemble_xsvf(text);
  EXPECT_EQ(assembly.error, "");
  return assembly.bytes;
}

// What a report wrote.
class Output {
 public:
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) != 0;) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

std::string listing_of(const Bytes& bytes) {
  FileOf file(bytes);
  Output out;
  EXPECT_TRUE(write_listing(file.get(), out.get()));
  return out.text();
}

std::string check_of(const Bytes& bytes, bool* playable) {
  FileOf meant(bytes);
  FileOf played(bytes);
  Output out;
  EXPECT_TRUE(write_check(meant.get(), played.get(), out.get(), playable));
  return out.text();
}

std::string estimate_of(const Bytes& bytes) {
  FileOf file(bytes);
  Output out;
  EXPECT_TRUE(write_estimate(file.get(), out.get()));
  return out.text();
}

// What the wire log shows of a stretch of work.
AdapterWork work_on_the_wire() {
  AdapterWork work;
  for (const std::string& line : sim::wire_log()) {
    const size_t bytes = line.size() <= 1 ? 0 : (line.size() - 1) / 3;
    if (line.rfind("W ", 0) == 0) {
      ++work.writes;
      work.bytes_written += bytes;
    } else if (line == "R" || line.rfind("R ", 0) == 0) {
      ++work.reads;
      work.bytes_read += bytes;
    } else if (line.rfind("S ", 0) == 0) {
      work.sleep_ms += std::strtoull(line.c_str() + 2, nullptr, 10);
    }
  }
  return work;
}

void expect_same_traffic(const AdapterWork& counted, const AdapterWork& wire, uint64_t tck) {
  EXPECT_EQ(counted.writes, wire.writes);
  EXPECT_EQ(counted.bytes_written, wire.bytes_written);
  EXPECT_EQ(counted.reads, wire.reads);
  EXPECT_EQ(counted.bytes_read, wire.bytes_read);
  EXPECT_EQ(counted.sleep_ms, wire.sleep_ms);
  EXPECT_EQ(counted.tck_cycles, tck);
}

// --- the scan engine's count of its work ------------------------------------------

class MoveWork : public AdapterTest {};

// Every move from every state the walker can hold to every request: the bits
// and commands counted match what goto_state sends, and the refusals agree.
TEST_F(MoveWork, EveryMoveSendsWhatItsCountSays) {
  use_bypass_chain();
  for (int from = TAP_TEST_LOGIC_RESET; from <= TAP_UPDATE_IR; ++from) {
    for (int target = TAP_TEST_LOGIC_RESET; target <= TAP_STATE_INVALID; ++target) {
      SCOPED_TRACE(state_name(static_cast<TapState>(from)) + " to " + std::to_string(target));
      walker_reset();
      ASSERT_EQ(goto_state(TAP_TEST_LOGIC_RESET), RESULT_OK);
      // The Exit2 states are only reached from their Pause state.
      if (from == TAP_EXIT2_DR) {
        ASSERT_EQ(goto_state(TAP_PAUSE_DR), RESULT_OK);
      }
      if (from == TAP_EXIT2_IR) {
        ASSERT_EQ(goto_state(TAP_PAUSE_IR), RESULT_OK);
      }
      ASSERT_EQ(goto_state(static_cast<TapState>(from)), RESULT_OK);
      sim::clear_wire_log();
      const uint64_t tck = sim::tck_cycles();
      ScanWorkState state{static_cast<TapState>(from), 0, true};
      AdapterWork counted;
      const RunResult expected = goto_state(static_cast<TapState>(target));
      EXPECT_EQ(goto_state_work(&state, static_cast<TapState>(target), &counted), expected);
      EXPECT_EQ(tms_move_bits(static_cast<TapState>(from), static_cast<TapState>(target)),
                expected == RESULT_OK ? static_cast<int>(sim::tck_cycles() - tck) : -1);
      expect_same_traffic(counted, work_on_the_wire(), sim::tck_cycles() - tck);
      EXPECT_EQ(state.tap_state, tap_state);
    }
  }
}

struct WorkCase {
  const char* name;
  TapState start;
  uint32_t queued;  // bits an XSDRC-like scan queued first
  uint32_t length_bits;
  TapState shift_state;
  TapState end_state;
  int32_t run_test_us;
  uint8_t retries;
  bool compare_fails;  // a BYPASS chain never returns all ones: its first bit is 0
};

class ScanWork : public AdapterTest, public ::testing::WithParamInterface<WorkCase> {};

TEST_P(ScanWork, CountsWhatTheEngineSends) {
  use_bypass_chain();
  const WorkCase& c = GetParam();
  Vector ones;
  ones.fill(0xFF);
  ScanWorkState state;
  AdapterWork before;
  ASSERT_EQ(goto_state(c.start), RESULT_OK);
  ASSERT_EQ(goto_state_work(&state, c.start, &before), RESULT_OK);
  if (c.queued != 0) {
    for (uint32_t left = c.queued; left != 0;) {
      const uint32_t piece = left < VECTOR_MAX_BITS ? left : VECTOR_MAX_BITS;
      ASSERT_EQ(scan(ones, piece, nullptr, nullptr, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0), RESULT_OK);
      ASSERT_EQ(scan_work(&state, piece, false, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0, &before), RESULT_OK);
      left -= piece;
    }
  }
  sim::clear_wire_log();
  const uint64_t tck = sim::tck_cycles();

  const RunResult real = scan(ones, c.length_bits, c.compare_fails ? &ones : nullptr, nullptr, c.shift_state,
                              c.end_state, c.run_test_us, c.retries);
  AdapterWork counted;
  EXPECT_EQ(scan_work(&state, c.length_bits, c.compare_fails, c.shift_state, c.end_state, c.run_test_us,
                      c.retries, &counted),
            real);
  expect_same_traffic(counted, work_on_the_wire(), sim::tck_cycles() - tck);
  EXPECT_EQ(state.tap_state, tap_state);
  EXPECT_EQ(state.queued_bits, tdi_queue.count);
}

INSTANTIATE_TEST_SUITE_P(
    Scans, ScanWork,
    ::testing::Values(
        WorkCase{"OneBitFromReset", TAP_TEST_LOGIC_RESET, 0, 1, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0, false},
        WorkCase{"EightBitsToPause", TAP_RUN_TEST_IDLE, 0, 8, TAP_SHIFT_DR, TAP_PAUSE_DR, 0, 0, false},
        WorkCase{"NineBitsIr", TAP_RUN_TEST_IDLE, 0, 9, TAP_SHIFT_IR, TAP_PAUSE_IR, 0, 0, false},
        WorkCase{"TwelveBitsFromPause", TAP_PAUSE_DR, 0, 12, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0, false},
        WorkCase{"NinetySixBitsShortWait", TAP_RUN_TEST_IDLE, 0, 96, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 300, 0,
                 false},
        WorkCase{"WaitRoundsUp", TAP_RUN_TEST_IDLE, 0, 12, TAP_SHIFT_DR, TAP_PAUSE_DR, 1500, 0, false},
        WorkCase{"NegativeWait", TAP_RUN_TEST_IDLE, 0, 12, TAP_SHIFT_IR, TAP_RUN_TEST_IDLE, -4000, 0, false},
        WorkCase{"FailingWithGrowingWaits", TAP_RUN_TEST_IDLE, 0, 12, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 4000,
                 3, true},
        WorkCase{"FailingWithoutWaits", TAP_RUN_TEST_IDLE, 0, 12, TAP_SHIFT_DR, TAP_PAUSE_DR, 0, 2, true},
        WorkCase{"FailingOnce", TAP_RUN_TEST_IDLE, 0, 5, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 2000, 0, true},
        WorkCase{"InvalidEndState", TAP_RUN_TEST_IDLE, 0, 8, TAP_SHIFT_DR, TAP_STATE_INVALID, 2000, 0, false},
        WorkCase{"InvalidEndStateFailing", TAP_RUN_TEST_IDLE, 0, 8, TAP_SHIFT_DR, TAP_STATE_INVALID, 2000, 2,
                 true},
        WorkCase{"ZeroLengthWaits", TAP_PAUSE_DR, 0, 0, TAP_SHIFT_DR, TAP_PAUSE_DR, 1500, 0, false},
        WorkCase{"ZeroLengthNoWait", TAP_PAUSE_DR, 0, 0, TAP_SHIFT_DR, TAP_PAUSE_DR, 0, 0, false},
        WorkCase{"JoinedClose", TAP_RUN_TEST_IDLE, 40, 24, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0, false},
        WorkCase{"IrClosesJoinedDr", TAP_RUN_TEST_IDLE, 16, 6, TAP_SHIFT_IR, TAP_RUN_TEST_IDLE, 0, 0, false},
        WorkCase{"QueueFillsExactly", TAP_RUN_TEST_IDLE, 32760, 8, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0, false},
        WorkCase{"QueuePassedByAStayingScan", TAP_RUN_TEST_IDLE, 32760, 9, TAP_SHIFT_DR, TAP_SHIFT_DR, 0, 0,
                 false},
        WorkCase{"QueueFullThenExitBit", TAP_RUN_TEST_IDLE, 32760, 9, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE, 0, 0,
                 false},
        WorkCase{"QueuePassedByALeavingScan", TAP_RUN_TEST_IDLE, 32760, 10, TAP_SHIFT_DR, TAP_RUN_TEST_IDLE,
                 0, 0, false}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });

// --- where the player's reading ends, against the player itself -------------------

std::string repeated(const std::string& line, unsigned times) {
  std::string text;
  for (unsigned k = 0; k < times; ++k) text += line + "\n";
  return text;
}

struct Ending {
  const char* name;
  std::string text;
  PlayStop stop;
  std::string last_line;  // the listing's line of the last instruction read ("" for none)
};

class ListingEndings : public AdapterTest, public ::testing::WithParamInterface<Ending> {};

// The listing reads as many opcodes and bytes as the player, stops where it
// stops with the result it gives, and says so in its last lines. Every
// compare of these files passes on any chain, or can never pass.
TEST_P(ListingEndings, EndWhereThePlayerEnds) {
  use_bypass_chain();
  const Ending& e = GetParam();
  const Bytes bytes = assembled(e.text);

  FileOf file(bytes);
  PlayerReading reading(file.get());
  PlayedInstruction instruction;
  while (reading.next(&instruction)) {
  }
  EXPECT_EQ(reading.stop(), e.stop);
  const Played played = play_bytes(bytes);
  EXPECT_EQ(played.result, play_stop_result(e.stop));
  EXPECT_EQ(played.out, std::string(reading.opcodes(), '.'));
  EXPECT_EQ(static_cast<uint64_t>(played.bytes_read), reading.bytes_read());

  const std::vector<std::string> lines = lines_of(listing_of(bytes));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.size(), 3 + reading.opcodes());
  EXPECT_EQ(lines[lines.size() - 3], e.last_line.empty() ? lines[0] : e.last_line);
  const uint64_t rest = bytes.size() - reading.bytes_read();
  EXPECT_EQ(lines.back(), "     " + std::to_string(reading.bytes_read()) + " bytes read by the player; " +
                              (rest == 0 ? "none after them."
                                         : std::to_string(rest) + " bytes after them are never read."));
}

const std::string QUEUE_AT_LIMIT =
    "XSDRSIZE 64\n" + repeated("XSDRC ffffffffffffffff", 512) + "XSDRSIZE 1\nXSDRE 1\n";
const std::string QUEUE_PAST_BY_EXIT =
    "XSDRSIZE 64\n" + repeated("XSDRC ffffffffffffffff", 512) + "XSDRSIZE 2\nXSDRE 3\n";
const std::string QUEUE_PAST_BY_PIECE = "XSDRSIZE 64\n" + repeated("XSDRC ffffffffffffffff", 513);

INSTANTIATE_TEST_SUITE_P(
    Files, ListingEndings,
    ::testing::Values(
        Ending{"Empty", "", PLAY_END_OF_FILE, ""},
        Ending{"Complete", "XCOMPLETE\nBYTES 12 07", PLAY_COMPLETE, "     1  0x000000  00  XCOMPLETE"},
        Ending{"NoComplete", "XSTATE 1", PLAY_END_OF_FILE, "     1  0x000000  12  XSTATE 1  # Run-Test/Idle"},
        Ending{"Unassigned", "XSTATE 1\nBYTES 05 06 18 ff", PLAY_UNKNOWN_OPCODE,
               "     2  0x000002  05  unassigned  # \"Unknown op code 0x05\": the run ends here"},
        Ending{"XwaitEndsTheRun", "BYTES 17 01 01 00 00 27 10", PLAY_UNKNOWN_OPCODE,
               "     1  0x000000  17  XWAIT  # not played here: \"Unknown op code 0x17\": the run ends here"},
        Ending{"DrLength96", "XSDRSIZE 96\nXSDR 0", PLAY_END_OF_FILE,
               "     2  0x000005  03  XSDR 000000000000000000000000"},
        Ending{"DrLength97", "XSDRSIZE 97\nXSDR 0", PLAY_LENGTH_ABOVE_96,
               "     1  0x000000  08  XSDRSIZE 97  # above 96 bits: not played"},
        Ending{"DrLengthFromTwoToThe31", "XSDRSIZE 0x80000000", PLAY_LENGTH_ABOVE_96,
               "     1  0x000000  08  XSDRSIZE 2147483648  # above 96 bits: not played"},
        Ending{"IrLength96", "XSIR 96 0", PLAY_END_OF_FILE,
               "     1  0x000000  02  XSIR 96 000000000000000000000000"},
        Ending{"IrLength97", "BYTES 02 61 00", PLAY_LENGTH_ABOVE_96,
               "     1  0x000000  02  XSIR 97  # above 96 bits: not played, its vector is not read"},
        Ending{"Ir2Length96", "XSIR2 96 1", PLAY_END_OF_FILE,
               "     1  0x000000  15  XSIR2 96 000000000000000000000001"},
        Ending{"Ir2Length97", "BYTES 15 00 61", PLAY_LENGTH_ABOVE_96,
               "     1  0x000000  15  XSIR2 97  # above 96 bits: not played, its vector is not read"},
        Ending{"Ir2Length0x8000", "BYTES 15 80 00", PLAY_LENGTH_ABOVE_96,
               "     1  0x000000  15  XSIR2 32768  # above 96 bits: not played, its vector is not read"},
        Ending{"State1", "XSTATE 1\nXSTATE 0", PLAY_END_OF_FILE,
               "     2  0x000002  12  XSTATE 0  # Test-Logic-Reset"},
        Ending{"State2", "XSTATE 2", PLAY_STATE_REFUSED,
               "     1  0x000000  12  XSTATE 2  # Select-DR-Scan: not played"},
        Ending{"StateMissing", "BYTES 12", PLAY_STATE_REFUSED,
               "     1  0x000000  12  XSTATE  # no state byte: the file ends"},
        Ending{"EndIr1", "XENDIR 1\nXSIR 4 f", PLAY_END_OF_FILE, "     2  0x000002  02  XSIR 4 0f"},
        Ending{"EndIr2", "XENDIR 2\nXSIR 4 f", PLAY_END_STATE_REFUSED,
               "     2  0x000002  02  XSIR 4 0f  # must end in an invalid end state"},
        Ending{"EndIr2ZeroLength", "XENDIR 2\nXRUNTEST 2000\nXSIR 0 0", PLAY_END_OF_FILE,
               "     3  0x000007  02  XSIR 0 -"},
        Ending{"EndDr2", "XENDDR 2\nXSDRSIZE 8\nXSDRB 1\nXSDRE 2", PLAY_END_STATE_REFUSED,
               "     4  0x000009  0e  XSDRE 02  # must end in an invalid end state"},
        Ending{"EndDrMissing", "BYTES 14", PLAY_END_OF_FILE,
               "     1  0x000000  14  XENDDR  # no state byte: an invalid end state is stored"},
        Ending{"QueueAtItsLimit", QUEUE_AT_LIMIT, PLAY_END_OF_FILE, "   515  0x00120a  0e  XSDRE 01"},
        Ending{"QueuePassedByTheExitBit", QUEUE_PAST_BY_EXIT, PLAY_QUEUE_FULL,
               "   515  0x00120a  0e  XSDRE 03  # passes the 32768-bit TDI queue"},
        Ending{"QueuePassedByAPiece", QUEUE_PAST_BY_PIECE, PLAY_QUEUE_FULL,
               "   514  0x001205  0d  XSDRC ffffffffffffffff  # passes the 32768-bit TDI queue"},
        Ending{"CompareNeverPassesUnderItsMask", "XREPEAT 1\nXSDRSIZE 4\nXTDOMASK ff\nXSDRTDO 0 f0",
               PLAY_COMPARE_NEVER_PASSES,
               "     4  0x000009  09  XSDRTDO 00 f0  # its compare can never pass"},
        Ending{"CompareNeverPassesWithoutAMask", "XSDRSIZE 4\nXSDRTDOE 0 10", PLAY_COMPARE_NEVER_PASSES,
               "     2  0x000005  11  XSDRTDOE 00 10  # its compare can never pass"},
        Ending{"CompareMaskedAboveItsLength", "XSDRSIZE 4\nXTDOMASK 0f\nXSDRTDO 0 f0", PLAY_END_OF_FILE,
               "     3  0x000007  09  XSDRTDO 00 f0"},
        Ending{"IncrementNeverPassesAfterAJoinedStart",
               "XREPEAT 0\nXSDRSIZE 4\nXTDOMASK ff\nXSDRTDOB 0 f0\nXSETSDRMASKS 0 0\nXSDRINC 0 1",
               PLAY_COMPARE_NEVER_PASSES,
               "     6  0x00000f  0b  XSDRINC 00 1 -  # its compare can never pass (at its scan 2)"},
        Ending{"CutByte", "BYTES 07", PLAY_OPERAND_CUT,
               "     1  0x000000  07  XREPEAT  # cut off by the end of the file: 0 of its 1 bytes"},
        Ending{"CutInteger", "BYTES 04 00 00 01", PLAY_OPERAND_CUT,
               "     1  0x000000  04  XRUNTEST  # cut off by the end of the file: 3 of its 4 bytes"},
        Ending{"CutIrLength", "BYTES 02", PLAY_OPERAND_CUT,
               "     1  0x000000  02  XSIR  # cut off by the end of the file: 0 of its 1 bytes"},
        Ending{"CutIrLength16", "BYTES 15 00", PLAY_OPERAND_CUT,
               "     1  0x000000  15  XSIR2  # cut off by the end of the file: 1 of its 2 bytes"},
        Ending{"CutIrVector", "BYTES 15 00 10 ff", PLAY_OPERAND_CUT,
               "     1  0x000000  15  XSIR2 16  # cut off by the end of the file: 1 of its 2 bytes"},
        Ending{"CutDrVector", "XSDRSIZE 16\nBYTES 03 ff", PLAY_OPERAND_CUT,
               "     2  0x000005  03  XSDR  # cut off by the end of the file: 1 of its 2 bytes"},
        Ending{"CutSecondVector", "XSDRSIZE 9\nBYTES 09 01 ff 01", PLAY_OPERAND_CUT,
               "     2  0x000005  09  XSDRTDO 01ff  # cut off by the end of the file: 1 of its 2 bytes"},
        Ending{"CutStepCount", "XSDRSIZE 8\nBYTES 0b 00", PLAY_OPERAND_CUT,
               "     2  0x000005  0b  XSDRINC 00  # cut off by the end of the file before its step count"},
        Ending{"CutStepData", "XSDRSIZE 12\nXSETSDRMASKS 000 fff\nBYTES 0b 00 00 02 0a bc 0d",
               PLAY_OPERAND_CUT,
               "     3  0x00000a  0b  XSDRINC 0000 2 0abc  # step 2: cut off by the end of the file: 1 of "
               "its 2 bytes"},
        Ending{"CutText", "BYTES 16 41 42", PLAY_OPERAND_CUT,
               "     1  0x000000  16  XCOMMENT  # cut off by the end of the file after 2 bytes of text"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// --- the listing --------------------------------------------------------------------

// Every opcode the player plays, then an unassigned one, which ends the run,
// each line as the listing writes it.
TEST(Listing, ShowsEveryInstructionAsThePlayerReadsIt) {
  const Bytes bytes = assembled(
      "BYTES 16 74 61 62 09 22 71 22 5c c3 a9 00\n"  // a text with a tab, quotes, a backslash and UTF-8
      "XREPEAT 2\nXRUNTEST 1500\nXENDIR 1\nXENDDR 1\nXSTATE 0\nXSTATE 1\nXSIR 4 f\nXSIR2 12 abc\n"
      "XSDRSIZE 16\nXTDOMASK 0000\nXSDR 1234\nXSDRTDO 1234 0000\nXSETSDRMASKS 0001 0f00\nXSDRINC 0000 2 3 a\n"
      "XSDRB 1111\nXSDRC 2222\nXSDRE 3333\nXSDRTDOB 1111 2222\nXSDRTDOC 2222 4444\nXSDRTDOE 3333 6666\n"
      "XENDIR 0\nXENDDR 0\nXRUNTEST 0x80000000\nXSDRSIZE 0\nXSDR 0\nBYTES 05\nXCOMPLETE\nBYTES 01 02 03\n");
  EXPECT_EQ(
      listing_of(bytes),
      "     #  offset    op  instruction\n"
      "     1  0x000000  16  XCOMMENT \"tab\\x09\\\"q\\\"\\\\\\xc3\\xa9\"\n"
      "     2  0x00000c  07  XREPEAT 2\n"
      "     3  0x00000e  04  XRUNTEST 1500\n"
      "     4  0x000013  13  XENDIR 1  # Pause-IR\n"
      "     5  0x000015  14  XENDDR 1  # Pause-DR\n"
      "     6  0x000017  12  XSTATE 0  # Test-Logic-Reset\n"
      "     7  0x000019  12  XSTATE 1  # Run-Test/Idle\n"
      "     8  0x00001b  02  XSIR 4 0f\n"
      "     9  0x00001e  15  XSIR2 12 0abc\n"
      "    10  0x000023  08  XSDRSIZE 16\n"
      "    11  0x000028  01  XTDOMASK 0000\n"
      "    12  0x00002b  03  XSDR 1234\n"
      "    13  0x00002e  09  XSDRTDO 1234 0000\n"
      "    14  0x000033  0a  XSETSDRMASKS 0001 0f00\n"
      "    15  0x000038  0b  XSDRINC 0000 2 03 0a\n"
      "    16  0x00003e  0c  XSDRB 1111\n"
      "    17  0x000041  0d  XSDRC 2222\n"
      "    18  0x000044  0e  XSDRE 3333\n"
      "    19  0x000047  0f  XSDRTDOB 1111 2222\n"
      "    20  0x00004c  10  XSDRTDOC 2222 4444\n"
      "    21  0x000051  11  XSDRTDOE 3333 6666\n"
      "    22  0x000056  13  XENDIR 0  # Run-Test/Idle\n"
      "    23  0x000058  14  XENDDR 0  # Run-Test/Idle\n"
      "    24  0x00005a  04  XRUNTEST 2147483648  # negative as a signed time: no wait\n"
      "    25  0x00005f  08  XSDRSIZE 0\n"
      "    26  0x000064  03  XSDR -\n"
      "    27  0x000065  05  unassigned  # \"Unknown op code 0x05\": the run ends here\n"
      "end: #27 unassigned at 0x000065: an opcode without an instruction in this player ends the run with "
      "Error, if every compare before it passes.\n"
      "     102 bytes read by the player; 4 bytes after them are never read.\n");
}

TEST(Listing, CutsLongTextsWithAMark) {
  const std::string text(200, 'x');
  const std::vector<std::string> lines = lines_of(listing_of(assembled("XCOMMENT " + text)));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "     1  0x000000  16  XCOMMENT \"" + std::string(48, 'x') + "\"... (200 bytes)");
}

// --- the check -------------------------------------------------------------------------

struct CheckCase {
  const char* name;
  std::string text;
  bool playable;
  std::string report;
};

class CheckReports : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckReports, NameEveryPlaceAndAVerdict) {
  const CheckCase& c = GetParam();
  bool playable = !c.playable;
  EXPECT_EQ(check_of(assembled(c.text), &playable), c.report);
  EXPECT_EQ(playable, c.playable);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckReports,
    ::testing::Values(
        CheckCase{
            "Playable", "XSIR 14 3f20\nXSDRSIZE 17\nXTDOMASK 1ffff\nXSDRTDO 0c0de 00000\nXCOMPLETE", true,
            "verdict: selvor can play this file as it is meant: the run ends at XCOMPLETE (#5 at 0x000014) "
            "with Success if every compare passes.\n"},
        CheckCase{
            "Empty", "", false,
            "#1 at 0x000000: the file is empty: the player plays nothing and ends with Success\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the file is empty: the run "
            "plays nothing and ends with Success.\n"},
        // Nothing after an unassigned byte is read, neither by the player nor
        // as the file means it: the 0x00 after it is no XCOMPLETE.
        CheckCase{
            "Unassigned", "XSTATE 1\nBYTES 05\nXCOMPLETE\nBYTES 00 00", false,
            "#2 at 0x000002: 0x05 is no XSVF instruction, so nothing after it can be read as XSVF: the player "
            "prints \"Unknown op code 0x05\" and the run ends here with Error\n"
            "verdict: selvor cannot play this file as it is meant (1 place); #2 unassigned at 0x000002: an "
            "opcode without an instruction in this player ends the run with Error, if every compare before "
            "it passes.\n"},
        CheckCase{
            "UnassignedAfterTheRunEnded", "XSTATE 5\nBYTES 05 00", false,
            "#1 at 0x000000: XSTATE 5 (Exit1-DR): this player goes only to Test-Logic-Reset (0) and "
            "Run-Test/Idle (1); the run ends here with Error\n"
            "#2 at 0x000002: 0x05 is no XSVF instruction, so nothing after it can be read as XSVF; a run that "
            "got here would end with Error\n"
            "verdict: selvor cannot play this file as it is meant (2 places); #1 XSTATE at 0x000000: a state "
            "other than Test-Logic-Reset (0) or Run-Test/Idle (1) ends the run with Error, if every compare "
            "before it passes.\n"},
        CheckCase{
            "BytesAfterComplete", "XSTATE 1\nXCOMPLETE\nBYTES 00 00", false,
            "#2 at 0x000002: XCOMPLETE is followed by 2 more bytes, which the player never reads\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the run ends at XCOMPLETE "
            "(#2 at 0x000002) with Success if every compare passes.\n"},
        CheckCase{
            "OtherPartsLimits",
            "XSTATE 0\nBYTES 12 0e\nXENDDR 2\nBYTES 08 00 00 04 00\nXSIR2 281 0\nXSDRSIZE 8\nXSDR 00", false,
            "#2 at 0x000002: XSTATE 14 (Exit2-IR): this player goes only to Test-Logic-Reset (0) and "
            "Run-Test/Idle (1); the run ends here with Error\n"
            "#3 at 0x000004: XENDDR 2: this player ends DR scans only in Run-Test/Idle (0) or Pause-DR (1); "
            "it stores an invalid end state, and the next DR scan that leaves Shift-DR ends the run with "
            "Error\n"
            "#4 at 0x000006: XSDRSIZE 1024: this player shifts at most 96 bits; a run that got here would "
            "end with Error\n"
            "#5 at 0x00000b: XSIR2 281: this player shifts at most 96 bits; a run that got here would end "
            "with Error\n"
            "#8 at 0x000039: no XCOMPLETE: the file ends here, after a whole instruction; the player ends "
            "as at XCOMPLETE, but a file cut short at an instruction's end looks the same\n"
            "verdict: selvor cannot play this file as it is meant (5 places); #2 XSTATE at 0x000002: a "
            "state other than Test-Logic-Reset (0) or Run-Test/Idle (1) ends the run with Error, if every "
            "compare before it passes.\n"},
        CheckCase{
            "InvalidEndStateReached", "XENDIR 3\nXSIR 8 ff\nXCOMPLETE", false,
            "#1 at 0x000000: XENDIR 3: this player ends IR scans only in Run-Test/Idle (0) or Pause-IR (1); "
            "it stores an invalid end state, and the next IR scan that leaves Shift-IR ends the run with "
            "Error\n"
            "#2 at 0x000002: #2 XSIR at 0x000002: a scan that must end in an invalid end state (XENDIR or "
            "XENDDR not 0 or 1) ends the run with Error, if every compare before it passes\n"
            "verdict: selvor cannot play this file as it is meant (1 place); #2 XSIR at 0x000002: a scan "
            "that must end in an invalid end state (XENDIR or XENDDR not 0 or 1) ends the run with Error, "
            "if every compare before it passes.\n"},
        CheckCase{
            "CompareThatCannotPass", "XREPEAT 0\nXSDRSIZE 4\nXSDRTDOE 0 10\nXCOMPLETE", false,
            "#3 at 0x000007: #3 XSDRTDOE at 0x000007: its compare expects a 1 above the vector's length, "
            "where the capture always holds 0, so it can never pass: the run ends there, after its "
            "retries, with Error, if every compare before it passes\n"
            "verdict: selvor cannot play this file as it is meant (1 place); #3 XSDRTDOE at 0x000007: its "
            "compare expects a 1 above the vector's length, where the capture always holds 0, so it can "
            "never pass: the run ends there, after its retries, with Error, if every compare before it "
            "passes.\n"},
        CheckCase{
            "JoinedShiftPastTheQueue", QUEUE_PAST_BY_PIECE + "XCOMPLETE", false,
            "#514 at 0x001205: XSDRC takes the joined shift to 32832 bits, past this player's 32768-bit "
            "TDI queue; the run ends here with Error\n"
            "#515 at 0x00120e: XCOMPLETE comes while the joined shift that #2 XSDRC at 0x000005 began holds "
            "32832 bits, not closed by XSDRE or XSDRTDOE: the player never clocks them\n"
            "verdict: selvor cannot play this file as it is meant (2 places); #514 XSDRC at 0x001205: a "
            "joined shift past the 32768-bit TDI queue ends the run with Error, if every compare before it "
            "passes.\n"},
        // A joined shift that no XSDRE or XSDRTDOE closes: its 16 bits go into
        // an 8-bit instruction register, or nowhere.
        CheckCase{
            "JoinedShiftIntoTheIr", "XSIR 8 ff\nXSDRSIZE 16\nXSDRB 1234\nXSIR 8 fe\nXCOMPLETE", false,
            "#4 at 0x00000b: XSIR comes while the joined shift that #3 XSDRB at 0x000008 began holds 16 bits, "
            "not closed by XSDRE or XSDRTDOE: the player shifts them into the instruction register ahead of "
            "XSIR's own 8 bits\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the run ends at XCOMPLETE (#5 at "
            "0x00000e) with Success if every compare passes.\n"},
        CheckCase{
            "JoinedShiftLeftByXstate", "XSDRSIZE 8\nXSDRB 5a\nXSDRC 5a\nXSTATE 1\nXSIR 8 fe\nXSDRE a5\nXCOMPLETE",
            false,
            "#4 at 0x000009: XSTATE comes while the joined shift that #2 XSDRB at 0x000005 began holds 16 "
            "bits, not closed by XSDRE or XSDRTDOE: the player leaves Shift-DR without clocking them, and "
            "shifts them ahead of the next scan's bits\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the run ends at XCOMPLETE (#7 at "
            "0x000010) with Success if every compare passes.\n"},
        CheckCase{
            "JoinedShiftAtXcomplete", "XSDRSIZE 8\nXSDRTDOB 5a 00\nXCOMPLETE", false,
            "#3 at 0x000008: XCOMPLETE comes while the joined shift that #2 XSDRTDOB at 0x000005 began holds 8 "
            "bits, not closed by XSDRE or XSDRTDOE: the player never clocks them\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the run ends at XCOMPLETE (#3 at "
            "0x000008) with Success if every compare passes.\n"},
        CheckCase{
            "JoinedShiftAtTheEnd", "XSDRSIZE 8\nXSDRTDOB 5a 00\nXSDRTDOC 5a 00", false,
            "#4 at 0x00000b: the file ends while the joined shift that #2 XSDRTDOB at 0x000005 began holds 16 "
            "bits, not closed by XSDRE or XSDRTDOE: the player never clocks them\n"
            "#4 at 0x00000b: no XCOMPLETE: the file ends here, after a whole instruction; the player ends as "
            "at XCOMPLETE, but a file cut short at an instruction's end looks the same\n"
            "verdict: selvor cannot play this file as it is meant (2 places); the file ends after #3 XSDRTDOC "
            "at 0x000008, without XCOMPLETE: the run ends there with Success if every compare passes.\n"},
        // Instructions that leave the TAP alone may stand inside a joined shift.
        CheckCase{"JoinedShiftClosed", "XSDRSIZE 8\nXSDRB 5a\nXRUNTEST 0\nXSDRC 5a\nXSIR 0 0\nXSDRE a5\nXCOMPLETE",
                  true,
                  "verdict: selvor can play this file as it is meant: the run ends at XCOMPLETE (#7 at "
                  "0x000012) with Success if every compare passes.\n"},
        CheckCase{
            "CutOperand", "XSDRSIZE 16\nBYTES 03 ff", false,
            "#2 at 0x000005: XSDR is cut off by the end of the file: an operand has 1 of its 2 bytes; the "
            "run ends here with Error\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the file ends inside #2 XSDR "
            "at 0x000005: the run ends there with Error, if every compare before it passes.\n"},
        CheckCase{
            "CutEndState", "XSTATE 1\nBYTES 13", false,
            "#2 at 0x000002: the file ends before XENDIR's state byte: the player stores an invalid end "
            "state\n"
            "verdict: selvor cannot play this file as it is meant (1 place); the file ends after #2 XENDIR "
            "at 0x000002, without XCOMPLETE: the run ends there with Success if every compare passes.\n"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// XWAIT ends the run where it stands; the file's own reading goes on after
// its operands and names what a run that got there would meet.
TEST(Check, NamesAnXwaitAndWhatFollowsIt) {
  bool playable = true;
  const std::string report = check_of(
      assembled("XSDRSIZE 8\nXSTATE 1\nBYTES 17 01 01 00 00 27 10\nXSTATE 14\nXSIR 8 ff\nXCOMPLETE"),
      &playable);
  EXPECT_FALSE(playable);
  EXPECT_EQ(
      report,
      "#3 at 0x000007: XWAIT 1 1 10000 (wait 10000 us in Run-Test/Idle, then go to Run-Test/Idle) is not "
      "played: 0x17 is an opcode without an instruction in this player, which prints \"Unknown op code "
      "0x17\" and ends the run here with Error\n"
      "#4 at 0x00000e: XSTATE 14 (Exit2-IR): this player goes only to Test-Logic-Reset (0) and "
      "Run-Test/Idle (1); a run that got here would end with Error\n"
      "verdict: selvor cannot play this file as it is meant (2 places); #3 XWAIT at 0x000007: an opcode "
      "without an instruction in this player ends the run with Error, if every compare before it passes.\n");
}

class OpenJoinedShift : public AdapterTest {};

// What the check says of a joined shift that an IR scan meets is what the
// player does: the 16 queued DR bits go out in the IR shift, ahead of its 8.
TEST_F(OpenJoinedShift, GoesIntoTheInstructionRegister) {
  use_bypass_chain();
  sim::record_shifts(true);
  const Played played = play("XSIR 8 ff\nXSDRSIZE 16\nXSDRB 1234\nXSIR 8 fe\nXCOMPLETE");
  EXPECT_EQ(played.result, RESULT_OK);
  std::vector<std::pair<bool, size_t>> shifts;
  for (const sim::ShiftRecord& shift : sim::take_shift_records()) {
    if (shift.read) shifts.emplace_back(shift.ir, shift.tdo.size());
  }
  EXPECT_EQ(shifts, (std::vector<std::pair<bool, size_t>>{{true, 8}, {true, 24}}));
}

// A text file, an SVF file given in place of its XSVF form, is named as text
// before anything else; a binary file that starts with a letter is not.
TEST(Check, SaysFirstThatTextIsText) {
  const std::string svf = "\r\n// Created for a CPLD\nTRST OFF;\nENDIR IDLE;\nSTATE RESET;\nSIR 8 TDI (fe);\n";
  bool playable = true;
  EXPECT_EQ(check_of(Bytes(svf.begin(), svf.end()), &playable),
            "the file holds text, not XSVF: an SVF file must be converted to XSVF first.\n"
            "#3 at 0x000002: 0x2f is no XSVF instruction, so nothing after it can be read as XSVF: the player "
            "prints \"Unknown op code 0x2f\" and the run ends here with Error\n"
            "verdict: selvor cannot play this file as it is meant (1 place); #3 unassigned at 0x000002: an "
            "opcode without an instruction in this player ends the run with Error, if every compare before "
            "it passes.\n");
  EXPECT_FALSE(playable);
  const Bytes binary = {'S', 'I', 'R', 0x01, 0x08, 0x00};
  EXPECT_EQ(lines_of(check_of(binary, &playable)).at(0),
            "#1 at 0x000000: 0x53 is no XSVF instruction, so nothing after it can be read as XSVF: the player "
            "prints \"Unknown op code 0x53\" and the run ends here with Error");
}

// --- the estimate -------------------------------------------------------------------------

std::string line_starting(const std::string& text, const std::string& start) {
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

// Worked out by hand from the walker's table and the flush's commands, from
// Test-Logic-Reset:
//   The first move sends the reset first: 5 TMS bits, one command of 3 bytes.
//   XSIR 8: to Shift-IR 5 TMS bits (0 1 1 0 0), one command of 3 bytes; the
//     flush of 7 queued bits is one 0x3B command (3 bytes, 1 read of 1 byte)
//     and the exit bit's 0x6B (3 bytes, 1 read); 8 TCK. To Run-Test/Idle 2
//     bits (1 0), one command; the wait of 4000 us sleeps 4 ms.
//   XSDRTDO 12: to Shift-DR 3 bits (1 0 0), one command; 11 queued bits are
//     one 0x39 command of 3 + 1 bytes (1 read of 1 byte), a 0x3B for 3 bits
//     and the exit bit (1 read each); 12 TCK; to Run-Test/Idle 2 bits; 4 ms.
//   TCK 5 + 5 + 8 + 2 + 3 + 12 + 2 = 37; writes 1 + 4 + 5 = 10 of 3 + 12 + 16
//   = 31 bytes; reads 2 + 3 = 5 of 5 bytes; sleeps 8 ms. At 6 MHz: 6.2 us of
//   clocking,
//   5 reads of 125 us to 2 ms: 8.63 ms to 18.01 ms in all.
//   If XSDRTDO's compare kept failing: XREPEAT 3 gives 4 attempts, waiting
//   4000, 5000, 6250 and 7812 us, slept as 4 + 5 + 6 + 8 = 23 ms.
TEST(Estimate, FiguresWorkedOutByHand) {
  const std::string estimate = estimate_of(assembled(
      "XRUNTEST 4000\nXREPEAT 3\nXSIR 8 ff\nXSDRSIZE 12\nXTDOMASK fff\nXSDRTDO abc abc\nXCOMPLETE"));
  EXPECT_EQ(line_starting(estimate, "  TCK cycles"), "  TCK cycles      37");
  EXPECT_EQ(line_starting(estimate, "  scans"),
            "  scans           2 that shift, 1 of them compared, in 2 shifts (a joined shift is one)");
  EXPECT_EQ(line_starting(estimate, "  written"), "  written         31 bytes in 10 MPSSE commands");
  EXPECT_EQ(line_starting(estimate, "  read "), "  read            5 bytes in 5 USB reads");
  EXPECT_EQ(line_starting(estimate, "  run-test waits"),
            "  run-test waits  2 in Run-Test/Idle: 8.00 ms of host sleep for 8.00 ms asked");
  EXPECT_EQ(
      line_starting(estimate, "  time"),
      "  time            8.63 ms to 18.01 ms at TCK 6 MHz (clocking 6.2 us, USB reads 625.0 us to 10.00 ms, "
      "waits 8.00 ms)");
  const std::string worst = line_starting(estimate, "  worst failure");
  EXPECT_EQ(worst.substr(0, worst.find(" before")),
            "  worst failure   #6 XSDRTDO at 0x000012, failing at each of its 4 attempts, the run-test wait "
            "of 4000 "
            "us growing by a quarter per retry: 23.00 ms of waits");
}

// ~21 minutes: an erase step of 200 ms retried 32 times (the default repeat
// count): 200, 250, 312, 390, ... ms, 33 waits in all.
TEST(Estimate, ARetriedEraseWaitsTwentyMinutes) {
  const std::string estimate =
      estimate_of(assembled("XRUNTEST 200000\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 ff\nXCOMPLETE"));
  uint64_t total = 0;
  for (int32_t wait = 200000, attempt = 0; attempt < 33; ++attempt, wait = grow_run_test_us(wait))
    total += run_test_sleep_ms(wait);
  EXPECT_GT(total, 20u * 60 * 1000);
  EXPECT_LT(total, 22u * 60 * 1000);
  const std::string line = line_starting(estimate, "  worst failure");
  EXPECT_NE(line.find("33 attempts"), std::string::npos) << line;
  EXPECT_NE(line.find(std::to_string(total / 60000) + " min"), std::string::npos) << line;
}

// A duration of a minute or more is rounded to the second, then shown as
// minutes and seconds; from an hour on, as hours and minutes. The waits of
// one XSDR each are slept as asked, to the millisecond.
TEST(Estimate, LongWaitsRoundedToTheSecondShownInMinutesAndHours) {
  struct Case {
    uint32_t run_test_us;
    int scans;
    const char* shown;
  };
  for (const Case& c : {Case{60000000, 1, "1 min 0 s"}, Case{89499000, 1, "1 min 29 s"},
                        Case{89500000, 1, "1 min 30 s"}, Case{2147483000, 1, "35 min 47 s"},
                        Case{1799749000, 2, "59 min 59 s"}, Case{1799750000, 2, "1 h 0 min"},
                        Case{1830000000, 2, "1 h 1 min"}}) {
    SCOPED_TRACE(std::to_string(c.run_test_us) + " us, " + std::to_string(c.scans) + " scans");
    std::string text = "XRUNTEST " + std::to_string(c.run_test_us) + "\nXSDRSIZE 8\n";
    for (int i = 0; i < c.scans; ++i) text += "XSDR 00\n";
    const std::string estimate = estimate_of(assembled(text + "XCOMPLETE"));
    EXPECT_EQ(line_starting(estimate, "  run-test waits"),
              "  run-test waits  " + std::to_string(c.scans) + " in Run-Test/Idle: " + c.shown +
                  " of host sleep for " + c.shown + " asked");
  }
}

// The worst failure is the compare whose failing attempts wait longest in
// all, then the one that reads most, then the one that clocks most; each
// time the middle one of three, so that neither the first nor the last
// compare wins by its place.
TEST(Estimate, WorstFailureIsTheLongestWaitThenMostReadsThenMostClocks) {
  struct Case {
    const char* name;
    const char* text;
    const char* worst;  // the line up to " before"
  };
  const Case cases[] = {
      // 4 ms, then 1 + 1 + 2 + 2 + 2 + 3 + 4 + 5 = 20 ms over eight attempts
      // of a shorter wait, then 5 ms.
      {"LongestWaitInAll",
       "XSTATE 1\nXSDRSIZE 8\nXTDOMASK ff\nXREPEAT 0\nXRUNTEST 4000\nXSDRTDO 00 ff\n"
       "XREPEAT 7\nXRUNTEST 1000\nXSDRTDO 00 ff\nXREPEAT 0\nXRUNTEST 5000\nXSDRTDO 00 ff\nXCOMPLETE",
       "  worst failure   #9 XSDRTDO at 0x00001a, failing at each of its 8 attempts, the run-test wait of "
       "1000 us growing by a quarter per retry: 20.00 ms of waits"},
      // The same wait: 8 bits read twice (7 bits, then the exit bit), 16 bits
      // three times (a byte, 7 bits, the exit bit).
      {"MostReads",
       "XSTATE 1\nXREPEAT 0\nXRUNTEST 1000\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 ff\n"
       "XSDRSIZE 16\nXTDOMASK ffff\nXSDRTDO 0000 ffff\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 ff\nXCOMPLETE",
       "  worst failure   #9 XSDRTDO at 0x00001b, failing at its one attempt, the run-test wait of 1000 us "
       "growing by a quarter per retry: 1.00 ms of waits"},
      // The same wait and three reads each: 10 bits clock fewer TCKs than 15.
      {"MostClocks",
       "XSTATE 1\nXREPEAT 0\nXRUNTEST 1000\nXSDRSIZE 10\nXTDOMASK 03ff\nXSDRTDO 0000 03ff\n"
       "XSDRSIZE 15\nXTDOMASK 7fff\nXSDRTDO 0000 7fff\nXSDRSIZE 10\nXTDOMASK 03ff\nXSDRTDO 0000 03ff\n"
       "XCOMPLETE",
       "  worst failure   #9 XSDRTDO at 0x00001e, failing at its one attempt, the run-test wait of 1000 us "
       "growing by a quarter per retry: 1.00 ms of waits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string worst = line_starting(estimate_of(assembled(c.text)), "  worst failure");
    EXPECT_EQ(worst.substr(0, worst.find(" before")), c.worst);
  }
}

class ExampleWork : public AdapterTest {};

// Every example, played on the default chain, sends, reads and sleeps what
// its estimate counts (wrong_idcode's compare fails at its one attempt, which
// costs what a passing one costs), and compares as many scans as its listing
// shows compared instructions.
TEST_F(ExampleWork, EstimatesMatchTheWire) {
  unsigned examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SELVOR_EXAMPLES_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 9 || name.substr(name.size() - 9) != ".xsvf.txt") continue;
    SCOPED_TRACE(name);
    ++examples;
    std::ifstream source(entry.path());
    const std::string text{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    const Bytes bytes = assembled(text);

    FileOf file(bytes);
    PlayerReading reading(file.get());
    PlayedInstruction instruction;
    while (reading.next(&instruction)) {
    }
    reset_system_state();
    sim::reset();
    open_simulated_adapter();
    sim::clear_wire_log();
    const uint64_t tck = sim::tck_cycles();
    const Played played = play_bytes(bytes);
    expect_same_traffic(reading.work(), work_on_the_wire(), sim::tck_cycles() - tck);
    // A compare that fails ends the run before the opcodes after it.
    if (played.result == RESULT_OK) {
      EXPECT_EQ(played.out.size(), reading.opcodes());
    } else {
      EXPECT_LT(played.out.size(), reading.opcodes());
    }

    // A compared instruction makes one scan, XSDRINC one and one a step.
    uint64_t compared = 0;
    for (const std::string& line : lines_of(listing_of(bytes))) {
      std::istringstream words(line);
      std::string ordinal, offset, opcode, mnemonic, start, steps;
      words >> ordinal >> offset >> opcode >> mnemonic >> start >> steps;
      if (mnemonic == "XSDR" || mnemonic.rfind("XSDRTDO", 0) == 0) compared += 1;
      if (mnemonic == "XSDRINC") compared += 1 + std::stoull(steps);
    }
    EXPECT_EQ(reading.compared_scans(), compared);
  }
  EXPECT_GE(examples, 5u);
}

// In the full profile a vector of up to 4096 bits is listed whole; a longer
// one as its highest and lowest 32 bytes around "...", then its length.
TEST(InspectListing, VectorsPastFourKilobitsAreCutWithTheirLength) {
  // Byte k of the vector, from the lowest: k + 1 (mod 256), the top byte
  // within the length.
  const auto byte_of = [](uint32_t bits, uint32_t k) {
    const uint32_t n = (bits + 7) / 8;
    const uint8_t value = static_cast<uint8_t>(k + 1);
    return k + 1 == n && bits % 8 != 0 ? static_cast<uint8_t>(value & ((1u << (bits % 8)) - 1)) : value;
  };
  // Bytes from k = high down to k = low, in hex.
  const auto hex = [&](uint32_t bits, uint32_t high, uint32_t low) {
    std::string text;
    char digits[3];
    for (uint32_t k = high + 1; k-- > low;) {
      std::snprintf(digits, sizeof digits, "%02x", byte_of(bits, k));
      text += digits;
    }
    return text;
  };
  const auto cut = [&](uint32_t bits) {
    const uint32_t n = (bits + 7) / 8;
    return hex(bits, n - 1, n - 32) + "..." + hex(bits, 31, 0) + " (" + std::to_string(bits) + " bits)";
  };
  struct Case {
    uint32_t bits;
    std::string listed;
  };
  const Case cases[] = {
      {4096, hex(4096, 511, 0)},
      {4097, cut(4097)},
      {4104, cut(4104)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string whole = hex(c.bits, (c.bits + 7) / 8 - 1, 0);
    const Bytes bytes = assembled("XSDRSIZE " + std::to_string(c.bits) + "\nXSDR " + whole + "\nXCOMPLETE\n");
    FileOf file(bytes);
    Output out;
    ASSERT_TRUE(write_listing(file.get(), out.get(), XSVF_PROFILE_FULL));
    const std::vector<std::string> lines = lines_of(out.text());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(lines[2].find("XSDR ")), "XSDR " + c.listed);
  }
}

}  // namespace
