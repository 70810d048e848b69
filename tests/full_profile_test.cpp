// The full profile's instructions and limits, played by the interpreter on the
// simulated adapter: the exact commands on the wire, written out here from
// the TAP controller's state diagram and FTDI's MPSSE command set; the state
// the simulated TAPs end in; the limits at and past their boundaries in each
// profile; and selvor-inspect's count of the work against the run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/inspect.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"
#include "xsvf/inspect.h"
#include "xsvf/interpreter.h"
#include "xsvf/profile.h"

namespace {

using Lines = std::vector<std::string>;

// The wire log without the pins' replies, which say nothing of the chain:
// "R" stands for any read.
Lines wire() {
  Lines lines;
  for (const std::string& line : sim::wire_log()) lines.push_back(line.rfind("R", 0) == 0 ? "R" : line);
  return lines;
}

// A hex vector of `bits` bits, every byte `byte` (the top one cut to the length).
std::string hex_of(uint32_t bits, const char* byte) {
  std::string text;
  for (uint32_t b = 0; b < (bits + 7) / 8; ++b) text += byte;
  if (bits % 8 != 0) text.replace(0, 2, "01");
  return text;
}

class FullRun : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    xsvf_profile = XSVF_PROFILE_FULL;
    adapter_device_type = 6;  // an FT2232H, as the simulator's default device is
  }
};

struct WireCase {
  const char* name;
  const char* text;
  RunResult result;
  Lines wire;
  const char* tap_state;  // TAP 0's at the end, by its IEEE 1149.1 name
  const char* err = "";
};

class FullInstructions : public FullRun, public ::testing::WithParamInterface<WireCase> {};

TEST_P(FullInstructions, SendWhatTheChainMustSee) {
  const WireCase& c = GetParam();
  use_bypass_chain();
  const Played played = play(c.text);
  EXPECT_EQ(played.result, c.result);
  EXPECT_EQ(played.err, c.err);
  EXPECT_EQ(wire(), c.wire);
  EXPECT_EQ(sim::tap_state_name(0), c.tap_state);
}

// TMS bits in clocking order, first in bit 0: "4b LEN BITS".
INSTANTIATE_TEST_SUITE_P(
    Wire, FullInstructions,
    ::testing::Values(
        // A run of XSTATEs each naming a neighbour: one TMS step each, 0 or 1 as
        // the state diagram leads there.
        WireCase{"NeighbourSteps",
                 "XSTATE 1\nXSTATE 2\nXSTATE 3\nXSTATE 5\nXSTATE 6\nXSTATE 7\nXSTATE 8\nXSTATE 1",
                 RESULT_OK,
                 {"W 4b 00 00", "W 4b 00 01", "W 4b 00 00", "W 4b 00 01", "W 4b 00 00", "W 4b 00 01",
                  "W 4b 00 01", "W 4b 00 00"},
                 "Run-Test/Idle"},
        // Run-Test/Idle to Select-IR-Scan is two steps away (1 1); then the IR
        // column one step at a time, and from Update-IR to Select-DR-Scan.
        WireCase{"IrColumnOfACoolRunner",
                 "XSTATE 1\nXSTATE 9\nXSTATE 10\nXSTATE 12\nXSTATE 13\nXSTATE 14\nXSTATE 15\nXSTATE 2",
                 RESULT_OK,
                 {"W 4b 00 00", "W 4b 01 03", "W 4b 00 00", "W 4b 00 01", "W 4b 00 00", "W 4b 00 01",
                  "W 4b 00 01", "W 4b 00 01"},
                 "Select-DR-Scan"},
        // XSTATE 0 is the five-bit reset every time, Test-Logic-Reset or not.
        WireCase{"ResetEveryTime", "XSTATE 0\nXSTATE 0", RESULT_OK, {"W 4b 04 1f", "W 4b 04 1f"},
                 "Test-Logic-Reset"},
        // Exit2-DR from Run-Test/Idle: 1 0 1 0 to Pause-DR, then 1.
        WireCase{"Exit2FromAfar", "XSTATE 1\nXSTATE 7", RESULT_OK, {"W 4b 00 00", "W 4b 04 15"}, "Exit2-DR"},
        WireCase{"StateOutOfRange", "XSTATE 1\nXSTATE 16", RESULT_ILLEGAL_STATE, {"W 4b 00 00"},
                 "Run-Test/Idle"},
        // To Pause-DR (1 0 1 0); the pins read back, so that the wait starts
        // once the adapter has clocked the move; 20 us sleep a whole 1 ms;
        // then Exit2-DR, Update-DR, Run-Test/Idle (1 1 0).
        WireCase{"XwaitInPauseDr",
                 "XSTATE 1\nXWAIT 6 1 20",
                 RESULT_OK,
                 {"W 4b 00 00", "W 4b 03 05", "W 81", "R", "S 1", "W 4b 02 03"},
                 "Run-Test/Idle"},
        // 100 TCK in Run-Test/Idle, TMS held low: 12 bytes of clocks and 4 bits,
        // without data on an H-series chip; no time asked, no sleep.
        WireCase{"XwaitstateClocksInIdle", "XSTATE 1\nXWAITSTATE 1 1 100 0", RESULT_OK,
                 {"W 4b 00 00", "W 8f 0b 00", "W 8e 03"}, "Run-Test/Idle"},
        WireCase{"ClocksInShiftDrRefused", "XSTATE 1\nXWAITSTATE 4 1 10 0", RESULT_ILLEGAL_STATE,
                 {"W 4b 00 00"}, "Run-Test/Idle"},
        // A time alone waits in any state; an end state of none is refused once
        // the TAP is in the wait state.
        WireCase{"EndStateOutOfRange", "XSTATE 1\nXWAIT 3 17 0", RESULT_ILLEGAL_STATE,
                 {"W 4b 00 00", "W 4b 01 01"}, "Capture-DR"},
        // BYPASS gives 0 first, so 01 never compares: three attempts, each
        // failed one followed by its LDELAY (Exit1-DR to Run-Test/Idle, 1 0,
        // and 4 clocks there), the last one leaving to the XENDDR state.
        WireCase{"LsdrTriesAgainAfterItsDelay",
                 "XSDRSIZE 8\nXTDOMASK ff\nLCOUNT 3\nLDELAY 1 4 0\nLSDR 00 01",
                 RESULT_TDO_MISMATCH,
                 {"W 4b 03 02", "W 3b 06 00", "R", "W 6b 00 01", "R", "W 4b 01 01", "W 8e 03", "W 4b 02 01",
                  "W 3b 06 00", "R", "W 6b 00 01", "R", "W 4b 01 01", "W 8e 03", "W 4b 02 01", "W 3b 06 00", "R",
                  "W 6b 00 01", "R", "W 4b 01 01"},
                 "Run-Test/Idle"},
        WireCase{"LcountZeroMakesOneAttempt",
                 "XSDRSIZE 8\nXTDOMASK ff\nLCOUNT 0\nLDELAY 1 4 0\nLSDR 00 01",
                 RESULT_TDO_MISMATCH,
                 {"W 4b 03 02", "W 3b 06 00", "R", "W 6b 00 01", "R", "W 4b 01 01"},
                 "Run-Test/Idle"},
        WireCase{"LsdrThatPassesOnce",
                 "XSDRSIZE 8\nXTDOMASK ff\nLCOUNT 5\nLSDR 00 00",
                 RESULT_OK,
                 {"W 4b 03 02", "W 3b 06 00", "R", "W 6b 00 01", "R", "W 4b 01 01"},
                 "Run-Test/Idle"},
        WireCase{"XtrstOffAndAbsentDoNothing", "XTRST 1\nXTRST 3", RESULT_OK, {}, "Test-Logic-Reset"},
        WireCase{"XtrstOn", "XTRST 0", RESULT_NO_TRST, {}, "Test-Logic-Reset",
                 "XTRST ON: the adapter has no TRST line\n"},
        WireCase{"XtrstZ", "XTRST 2", RESULT_NO_TRST, {}, "Test-Logic-Reset",
                 "XTRST Z: the adapter has no TRST line\n"},
        WireCase{"XtrstOfNoMode", "XTRST 7", RESULT_NO_TRST, {}, "Test-Logic-Reset",
                 "XTRST 7: no such mode, and the adapter has no TRST line\n"},
        // Bits of a joined shift still queued at the end of the file go out
        // (TDO not read: nothing compares them); the TAP stays in Shift-DR.
        WireCase{"OpenShiftSentAtTheEnd", "XSDRSIZE 12\nXSDRB abc", RESULT_OK,
                 {"W 4b 03 02", "W 19 00 00 bc", "W 1b 03 0a"}, "Shift-DR"},
        WireCase{"UnknownOpcodeAboveTheFormat", "BYTES 1d", RESULT_UNKNOWN_OPCODE, {}, "Test-Logic-Reset",
                 "Unknown op code 0x1d\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The FT2232D has no clocks without data: the same 100 clocks as 12 zero
// bytes and 4 zero bits, which TMS, held low, keeps in Run-Test/Idle.
TEST_F(FullRun, ClocksOnAnFt2232dAreZeroData) {
  use_bypass_chain();
  adapter_device_type = 4;
  const uint64_t before = sim::tck_cycles();
  EXPECT_EQ(play("XSTATE 1\nXWAITSTATE 1 1 100 0").result, RESULT_OK);
  EXPECT_EQ(wire(), (Lines{"W 4b 00 00", "W 19 0b 00 00 00 00 00 00 00 00 00 00 00 00 00", "W 1b 03 00"}));
  EXPECT_EQ(sim::tck_cycles() - before, 1u + 100u);
  EXPECT_EQ(sim::tap_state_name(0), "Run-Test/Idle");
}

// --- limits, at and past each boundary, in each profile --------------------------

struct LimitCase {
  const char* name;
  std::string text;
  RunResult seed;
  RunResult full;
};

class Limits : public AdapterTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(Limits, HoldInEachProfile) {
  const LimitCase& c = GetParam();
  use_bypass_chain();
  for (const XsvfProfile profile : {XSVF_PROFILE_SEED, XSVF_PROFILE_FULL}) {
    SCOPED_TRACE(xsvf_profile_name(profile));
    xsvf_profile = profile;
    sim::clear_wire_log();
    EXPECT_EQ(play(c.text).result, profile == XSVF_PROFILE_SEED ? c.seed : c.full);
  }
}

std::string dr_scan(uint32_t bits) { return "XSDRSIZE " + std::to_string(bits) + "\nXSDR " + hex_of(bits, "5a"); }

// A joined shift of `pieces` 64-bit pieces that stay in Shift-DR, closed by
// an XSDRE of `last` bits.
std::string joined_shift(unsigned pieces, unsigned last) {
  std::string text = "XSDRSIZE 64\nXSDRB 0\n";
  for (unsigned p = 1; p < pieces; ++p) text += "XSDRC 0\n";
  return text + "XSDRSIZE " + std::to_string(last) + "\nXSDRE 0\n";
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Limits,
    ::testing::Values(
        LimitCase{"Vector96", dr_scan(96), RESULT_OK, RESULT_OK},
        LimitCase{"Vector97", dr_scan(97), RESULT_DATA_OVERFLOW, RESULT_OK},
        LimitCase{"LongestSize", "XSDRSIZE 1073741824", RESULT_DATA_OVERFLOW, RESULT_OK},
        LimitCase{"PastTheLongestSize", "XSDRSIZE 1073741825", RESULT_DATA_OVERFLOW, RESULT_DATA_OVERFLOW},
        LimitCase{"Xsir255", "XSIR 255 " + hex_of(255, "a5"), RESULT_DATA_OVERFLOW, RESULT_OK},
        LimitCase{"Xsir2Of65535", "XSIR2 65535 " + hex_of(65535, "a5"), RESULT_DATA_OVERFLOW, RESULT_OK},
        LimitCase{"XstateToIdle", "XSTATE 1", RESULT_OK, RESULT_OK},
        LimitCase{"XstateToUpdateIr", "XSTATE 15", RESULT_ILLEGAL_STATE, RESULT_OK},
        LimitCase{"XstatePastTheStates", "XSTATE 16", RESULT_ILLEGAL_STATE, RESULT_ILLEGAL_STATE},
        // The seed profile's queue holds 32768 bits before the exit bit; one
        // more passes it.
        LimitCase{"JoinedShiftOfTheQueue", joined_shift(512, 1), RESULT_OK, RESULT_OK},
        LimitCase{"JoinedShiftPastTheQueue", joined_shift(512, 2), RESULT_DATA_OVERFLOW, RESULT_OK},
        // The full profile's instructions are unknown opcodes to the seed profile.
        LimitCase{"XwaitOfTheFullProfile", "XWAIT 1 1 0", RESULT_UNKNOWN_OPCODE, RESULT_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// A single shift about the TDI queue's 32768 bits: the queue's 32767 bits
// before the exit bit fit; one bit more fills it; a second one more sends the
// full queue while the TAP stays in Shift-DR, and the bit after it goes with
// the exit bit.
TEST_F(FullRun, ShiftsAboutTheQueueGoOutInPieces) {
  use_bypass_chain();
  struct Case {
    uint32_t bits;
    Lines heads;
  };
  const Case cases[] = {
      {32768, {"19 fe 0f", "1b 06", "4b 00"}},
      {32769, {"19 ff 0f", "4b 00"}},
      {32770, {"19 ff 0f", "1b 00", "4b 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    sim::clear_wire_log();
    ASSERT_EQ(play("XSDRSIZE " + std::to_string(c.bits) + "\nXSDRE 0").result, RESULT_OK);
    Lines heads;
    for (const std::string& line : written_commands()) {
      if (line.rfind("4b 0", 0) == 0 && line != "4b 00 01" && line != "4b 00 81") continue;  // the walker's moves
      heads.push_back(line.substr(0, line.rfind("19", 0) == 0 ? 8 : 5));
    }
    EXPECT_EQ(heads, c.heads);
    EXPECT_EQ(sim::tap_state_name(0), "Run-Test/Idle");
  }
}

// --- selvor-inspect in the full profile -------------------------------------------

struct FileCase {
  const char* name;
  const char* text;
};

class FullEstimate : public FullRun, public ::testing::WithParamInterface<FileCase> {};

// The estimate's count of a whole file's work is what the run sends, reads,
// clocks and sleeps, from the first move's reset on.
TEST_P(FullEstimate, CountsWhatTheRunDoes) {
  const XsvfAssembly assembly = assemble_xsvf(GetParam().text);
  ASSERT_EQ(assembly.error, "");
  tap_state_reset = false;
  const uint64_t tck = sim::tck_cycles();
  play_bytes(assembly.bytes);
  AdapterWork wire_work;
  for (const std::string& line : sim::wire_log()) {
    const uint64_t bytes = line.size() <= 1 ? 0 : (line.size() - 1) / 3;
    if (line.rfind("W ", 0) == 0) {
      ++wire_work.writes;
      wire_work.bytes_written += bytes;
    } else if (line.rfind("R", 0) == 0) {
      ++wire_work.reads;
      wire_work.bytes_read += bytes;
    } else if (line.rfind("S ", 0) == 0) {
      wire_work.sleep_ms += std::strtoull(line.c_str() + 2, nullptr, 10);
    }
  }
  const FileOf file(assembly.bytes);
  ASSERT_NE(file.get(), nullptr);
  PlayerReading reading(file.get(), XSVF_PROFILE_FULL);
  PlayedInstruction instruction;
  while (reading.next(&instruction)) {
  }
  const AdapterWork& counted = reading.work();
  EXPECT_EQ(counted.writes, wire_work.writes);
  EXPECT_EQ(counted.bytes_written, wire_work.bytes_written);
  EXPECT_EQ(counted.reads, wire_work.reads);
  EXPECT_EQ(counted.bytes_read, wire_work.bytes_read);
  EXPECT_EQ(counted.sleep_ms, wire_work.sleep_ms);
  EXPECT_EQ(counted.tck_cycles, sim::tck_cycles() - tck);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FullEstimate,
    ::testing::Values(
        FileCase{"StatesAndWaits",
                 "XSTATE 0\nXSTATE 1\nXSIR 4 2\nXSTATE 2\nXSTATE 3\nXSTATE 5\nXSTATE 6\nXWAIT 6 1 20\n"
                 "XWAITSTATE 1 1 100 1500\nXSTATE 14\nXSTATE 0\nXSTATE 7\nXWAITSTATE 6 13 600000 0\n"},
        FileCase{"ReadsOnlyWhereCompared",
                 "XSDRSIZE 40000\nXTDOMASK 0\nXSDR 0\nXRUNTEST 2000\nXSIR 4 f\nXSDRSIZE 20\nXSDRTDO 0 0\n"},
        FileCase{"JoinedShiftPastTheQueue",
                 "XSDRSIZE 20000\nXSDRB 0\nXSDRTDOC 0 0\nXSDRC 0\nXSDRSIZE 7\nXSDRTDOE 0 0\n"},
        FileCase{"OpenShiftsAndZeroLengthWait",
                 "XSDRSIZE 9\nXSDRB 1\nXSIR 4 f\nXSDRB 1\nXSTATE 1\nXSDRB 1\nXRUNTEST 3000\nXSDRSIZE 0\nXSDR 0\n"
                 "XSDRSIZE 9\nXSDRB 1\n"},
        // An LSDR whose compare expects a 1 above its length never passes: all
        // its attempts, each but the last with its LDELAY.
        FileCase{"LsdrThatNeverPasses", "XSDRSIZE 7\nXTDOMASK ff\nLCOUNT 6\nLDELAY 6 9 1200\nLSDR 0 80\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
