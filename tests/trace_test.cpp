// The trace of a run and the explanation of how it ended (app/trace.h), from
// run_selvor in process on the simulated adapter: each way a run ends in
// Error explained from what the run did, a retried compare shown attempt by
// attempt, a failed transfer, and a trace file that cannot be written.
#include "app/trace.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/state.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tests/program_runner.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void throw_link_exit(int exit_status) { throw LinkExit{exit_status}; }

struct TracedRun {
  int exit_status = -1;
  std::string out;
  std::string err;
  std::string trace;

  // The trace from its explanation on, or "" when it has none.
  std::string explanation() const {
    for (const char* heading : {EXPLAIN_ERROR_HEADING, EXPLAIN_LINK_FAIL_HEADING}) {
      const size_t at = trace.find(heading);
      if (at != std::string::npos) return trace.substr(at);
    }
    return "";
  }
};

class Traced : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_system_state();
    sim::reset();
    set_link_exit_handler(throw_link_exit);
    test_file_bytes.clear();
    test_file_fails_after = -1;
    char pattern[] = "/tmp/selvor-trace-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    trace_path_ = pattern;
  }
  void TearDown() override {
    reset_system_state();
    sim::reset();
    std::remove(trace_path_.c_str());
  }

  // run_selvor with a trace and the explanation on standard error, on the
  // assembled text and then the raw tail.
  TracedRun run(const std::string& text, const std::string& tail = "") {
    serve_test_file(text, tail);
    RunReporting reporting;
    reporting.trace_path = trace_path_;
    reporting.explain = true;
    return run_path("board.xsvf", reporting);
  }

  TracedRun run_path(const std::string& path, const RunReporting& reporting) {
    const char* const argv[] = {"selvor", path.c_str()};
    TracedRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      r.exit_status = run_selvor(2, argv, reporting);
    } catch (const LinkExit& exit) {
      r.exit_status = exit.exit_status;
    }
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    r.trace = read_file(trace_path_);
    return r;
  }

  std::string trace_path_;
};

struct ExplainCase {
  const char* name;
  const char* text;
  std::string tail;       // raw bytes after it
  long fail_reads_after;  // -1: the file only ends
  const char* explanation;
  const char* err_before = "";  // what the run itself prints on standard error
};

// A case shows as its name in test listings.
void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.name; }

class Explained : public Traced, public ::testing::WithParamInterface<ExplainCase> {};

// The run ends in Error and says why, the same in the trace and on standard
// error after the verdict line.
TEST_P(Explained, SaysWhyTheRunEndedInError) {
  const ExplainCase& c = GetParam();
  test_file_fails_after = c.fail_reads_after;
  const TracedRun r = run(c.text, c.tail);
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_GE(r.out.size(), 7u);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "\nError\n");
  EXPECT_EQ(r.explanation(), c.explanation) << r.trace;
  EXPECT_EQ(r.err, std::string(c.err_before) + c.explanation);
}

// TAP 1's IDCODE, nearest TDO, is the low 32 bits of a 64-bit read after
// Test-Logic-Reset: 0x16e9b0a3; TAP 0's is 0x3a52c0d5.
const char IDCODE_READ[] = "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSDRSIZE 64\n";

INSTANTIATE_TEST_SUITE_P(
    Trace, Explained,
    ::testing::Values(
        // TAP 1's version field read as 2 instead of 1: 0x2 against 0x1.
        ExplainCase{
            "WrongIdcode",
            "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSDRSIZE 64\nXTDOMASK ffffffffffffffff\n"
            "XSDRTDO 0000000000000000 3a52c0d526e9b0a3\n",
            "", -1,
            "Why the run ended in Error:\n"
            "  instruction:     #6 at byte 20 (0x14), XSDRTDO\n"
            "  result:          RESULT_TDO_MISMATCH: the TDO captured differs from the expected value\n"
            "  register length: 64 bits\n"
            "  expected:        0x3a52c0d526e9b0a3\n"
            "  captured:        0x3a52c0d516e9b0a3\n"
            "  mask:            0xffffffffffffffff\n"
            "  differing bits:  28, 29 (bit 0 is the first bit shifted)\n"
            "  attempts:        1 of at most 1 (XREPEAT 0)\n"},
        // The low nibble 0xc against 0x3 differs in all four bits; the mask
        // compares bit 2 alone.
        ExplainCase{
            "MaskHidesAllButOneBit",
            "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSDRSIZE 64\nXTDOMASK 0000000000000004\n"
            "XSDRTDO 0000000000000000 3a52c0d516e9b0ac\n",
            "", -1,
            "Why the run ended in Error:\n"
            "  instruction:     #6 at byte 20 (0x14), XSDRTDO\n"
            "  result:          RESULT_TDO_MISMATCH: the TDO captured differs from the expected value\n"
            "  register length: 64 bits\n"
            "  expected:        0x3a52c0d516e9b0ac\n"
            "  captured:        0x3a52c0d516e9b0a3\n"
            "  mask:            0x0000000000000004\n"
            "  differing bits:  2 (bit 0 is the first bit shifted)\n"
            "  not compared:    0, 1, 3: they differ too, outside the mask\n"
            "  attempts:        1 of at most 1 (XREPEAT 0)\n"},
        // One shift of three 48-bit pieces through both user registers (48
        // bits): each piece comes out as the one before it went in. The
        // middle piece expects 0x...31 where 0x...11 comes out: bit 5.
        ExplainCase{"JoinedShiftMiddlePiece",
                    "XSIR 14 0220\nXSDRSIZE 48\n"
                    "XSDRTDOB 111111111111 000000000000\n"
                    "XSDRTDOC 222222222222 111111111131\n"
                    "XSDRTDOE 333333333333 222222222222\n",
                    "", -1,
                    "Why the run ended in Error:\n"
                    "  instruction:     #5 at byte 35 (0x23), XSDRTDOE\n"
                    "  result:          RESULT_TDO_MISMATCH: a piece of a joined shift disagreed\n"
                    "  joined shift:    144 bits, made by #3 to #5\n"
                    "  piece:           #4 at byte 22 (0x16), XSDRTDOC, bits 48 to 95 of the joined shift\n"
                    "  register length: 48 bits\n"
                    "  expected:        0x111111111131\n"
                    "  captured:        0x111111111111\n"
                    "  differing bits:  5 (bit 53 of the joined shift)\n"
                    "  attempts:        1 of at most 1\n"},
        // A 12-bit register is compared in two whole bytes: bit 0 differs
        // below its length, bits 12 and 14 above it, where the capture is 0.
        ExplainCase{
            "BitsAboveTheLengthListedApart",
            "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSDRSIZE 12\nXTDOMASK ffff\nXSDRTDO 0000 50a2\n",
            "", -1,
            "Why the run ended in Error:\n"
            "  instruction:      #6 at byte 14 (0x0e), XSDRTDO\n"
            "  result:           RESULT_TDO_MISMATCH: the TDO captured differs from the expected value\n"
            "  register length:  12 bits\n"
            "  expected:         0x50a2\n"
            "  captured:         0x00a3\n"
            "  mask:             0xffff\n"
            "  differing bits:   0 (bit 0 is the first bit shifted)\n"
            "  above the length: 12, 14: the whole top byte is compared, and the capture holds 0 there\n"
            "  attempts:         1 of at most 1 (XREPEAT 0)\n"},
        ExplainCase{"XstateFive", "XSTATE 0\nXSTATE 1\nXSTATE 5\n", "", -1,
                    "Why the run ended in Error:\n"
                    "  instruction:      #3 at byte 4 (0x04), XSTATE\n"
                    "  result:           RESULT_ILLEGAL_STATE: the walker refused a state move\n"
                    "  TAP state record: Run-Test/Idle\n"
                    "  refused:          an invalid state: XSTATE 5; XSTATE moves only to 0 "
                    "(Test-Logic-Reset) and 1 (Run-Test/Idle)\n"},
        // The vector is shifted; the move to the end state that XENDIR 2
        // stored is refused, in Exit1-IR.
        ExplainCase{"EndStateThatNamesNoState", "XENDIR 2\nXSIR 14 3fff\n", "", -1,
                    "Why the run ended in Error:\n"
                    "  instruction:      #2 at byte 2 (0x02), XSIR\n"
                    "  result:           RESULT_ILLEGAL_STATE: the walker refused a state move\n"
                    "  TAP state record: Exit1-IR\n"
                    "  refused:          an invalid state: the end state that XENDIR 2 (#1 at byte 0 "
                    "(0x00), XENDIR) stored; XENDIR takes 0 (Run-Test/Idle) and 1 (Pause-IR)\n"},
        ExplainCase{
            "XsdrsizeAbove96", "XSTATE 0\nXSDRSIZE 97\n", "", -1,
            "Why the run ended in Error:\n"
            "  instruction: #2 at byte 2 (0x02), XSDRSIZE\n"
            "  result:      RESULT_DATA_OVERFLOW: a length of 97 bits, above the 96 bits a vector holds\n"
            "  operand:     the length at byte 3 (0x03)\n"},
        // XSDRTDO's expected vector: 3 of its 8 bytes, then the file ends.
        ExplainCase{"CutOffVector", IDCODE_READ, std::string("\x09\0\0\0\0\0\0\0\0\x3a\x52\xc0", 12), -1,
                    "Why the run ended in Error:\n"
                    "  instruction: #5 at byte 11 (0x0b), XSDRTDO\n"
                    "  result:      RESULT_READ_ERROR: an operand is cut short\n"
                    "  operand:     2 of 2, the expected TDO vector (64 bits, 8 bytes) at byte 20 (0x14)\n"
                    "  read:        3 of its 8 bytes: the file ends there\n"},
        // The same bytes whole, but every read fails after the third byte of
        // the expected vector.
        ExplainCase{"ReadFailingInAnOperand",
                    "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSDRSIZE 64\nXSDRTDO 0000000000000000 3a52c0d516e9b0a3\n",
                    "", 23,
                    "Why the run ended in Error:\n"
                    "  instruction: #5 at byte 11 (0x0b), XSDRTDO\n"
                    "  result:      RESULT_READ_ERROR: an operand is cut short\n"
                    "  operand:     2 of 2, the expected TDO vector (64 bits, 8 bytes) at byte 20 (0x14)\n"
                    "  read:        3 of its 8 bytes: a read of the file failed there\n"},
        ExplainCase{"Xwait", "XSTATE 1\n", std::string("\x17\x01\x01\x00\x00\x27\x10", 7), -1,
                    "Why the run ended in Error:\n"
                    "  instruction: #2 at byte 2 (0x02), opcode 0x17\n"
                    "  result:      RESULT_UNKNOWN_OPCODE: an opcode without an instruction here\n"
                    "  opcode:      0x17, XWAIT of the XSVF format, which this player does not play\n"
                    "  read:        nothing after its opcode byte: where its operands end cannot be known\n",
                    "Unknown op code 0x17\n"},
        ExplainCase{"UnassignedOpcode", "XSTATE 1\n", "\x05", -1,
                    "Why the run ended in Error:\n"
                    "  instruction: #2 at byte 2 (0x02), opcode 0x05\n"
                    "  result:      RESULT_UNKNOWN_OPCODE: an opcode without an instruction here\n"
                    "  opcode:      0x05, which the XSVF format does not assign\n"
                    "  read:        nothing after its opcode byte: where its operands end cannot be known\n",
                    "Unknown op code 0x05\n"},
        // Every read fails from the opcode after XSDRSIZE on.
        ExplainCase{"ReadFailingAtAnOpcode",
                    "XREPEAT 0\nXSTATE 0\nXSTATE 1\nXSDRSIZE 64\nXSDRTDO 0000000000000000 3a52c0d516e9b0a3\n",
                    "", 11,
                    "Why the run ended in Error:\n"
                    "  result: RESULT_READ_ERROR: a read of the file failed\n"
                    "  where:  byte 11 (0x0b), where an opcode was expected after #4 at byte 6 (0x06), "
                    "XSDRSIZE\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A compare that passes on its third attempt: the trace shows each attempt
// with its TDO and each growing wait. A 17-bit scan through the 48 bits of
// both user registers reaches TDO only after its bits have gone round twice.
TEST_F(Traced, RetriedCompareShowsEveryAttemptAndWait) {
  const TracedRun r =
      run("XSIR 14 0220\nXSDRSIZE 17\nXREPEAT 3\nXRUNTEST 1000\nXTDOMASK 1ffff\nXSDRTDO 1ffff "
          "1f000\nXCOMPLETE\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 9), "\nSuccess\n");
  EXPECT_EQ(r.err, "");
  const std::string scan =
      "#6 @20 XSDRTDO 17 bits, retrying\n"
      "  attempt 1 of 4: TDI 0x01ffff, TDO 0x000000, expected 0x01f000, mask 0x01ffff: differs at bits 12, "
      "13, "
      "14, 15, 16\n"
      "  wait of 1000 us in Run-Test/Idle: slept 1 ms\n"
      "  attempt 2 of 4: TDI 0x01ffff, TDO 0x000000, expected 0x01f000, mask 0x01ffff: differs at bits 12, "
      "13, "
      "14, 15, 16\n"
      "  wait of 1250 us in Run-Test/Idle: slept 1 ms\n"
      "  attempt 3 of 4: TDI 0x01ffff, TDO 0x01f000, expected 0x01f000, mask 0x01ffff: agrees\n"
      "  wait of 1562 us in Run-Test/Idle: slept 2 ms\n"
      "#6 @20 XSDRTDO 17 bits -> Run-Test/Idle, RESULT_OK\n"
      "#7 @27 XCOMPLETE -> Run-Test/Idle, RESULT_OK\n"
      "end: RESULT_OK at XCOMPLETE, 28 bytes read\n";
  ASSERT_NE(r.trace.find("#6 @20"), std::string::npos) << r.trace;
  EXPECT_EQ(r.trace.substr(r.trace.find("#6 @20")), scan);
  EXPECT_EQ(sim::sleeps(), (std::vector<uint32_t>{1, 1, 2}));
}

// The lines of a retried compare are in the trace as each attempt ends:
// a run interrupted in the wait before the third attempt has the first two.
TEST_F(Traced, RetriedCompareIsWrittenAsItsAttemptsEnd) {
  sim::interrupt_during_sleep(2, sim::Interruption::Interrupt);
  const TracedRun r =
      run("XSIR 14 0220\nXSDRSIZE 17\nXREPEAT 3\nXRUNTEST 1000\nXTDOMASK 1ffff\nXSDRTDO 1ffff "
          "1f000\nXCOMPLETE\n");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "Interrupted.\n");
  const std::string written =
      "#6 @20 XSDRTDO 17 bits, retrying\n"
      "  attempt 1 of 4: TDI 0x01ffff, TDO 0x000000, expected 0x01f000, mask 0x01ffff: differs at bits 12, "
      "13, 14, 15, 16\n"
      "  wait of 1000 us in Run-Test/Idle: slept 1 ms\n"
      "  attempt 2 of 4: TDI 0x01ffff, TDO 0x000000, expected 0x01f000, mask 0x01ffff: differs at bits 12, "
      "13, 14, 15, 16\n"
      "  wait of 1250 us in Run-Test/Idle: slept 1 ms\n";
  ASSERT_NE(r.trace.find("#6 @20"), std::string::npos) << r.trace;
  EXPECT_EQ(r.trace.substr(r.trace.find("#6 @20")), written);
}

// A read of the TDO that fails: no verdict; the explanation names the step,
// the status and the instruction under way, after link_fail's message.
TEST_F(Traced, FailedTransferNamesTheStepAndTheStatus) {
  sim::fail_call(sim::Op::Read, 1, 4);
  const TracedRun r = run(std::string(IDCODE_READ) + "XSDRTDO 0000000000000000 3a52c0d516e9b0a3\n");
  EXPECT_EQ(r.exit_status, 3);
  const std::string why =
      "Why the run ended without a verdict:\n"
      "  step:   Cannot read TDI bytes\n"
      "  status: 4 (FT_IO_ERROR)\n"
      "  during: #5 at byte 11 (0x0b), XSDRTDO\n";
  EXPECT_EQ(r.err, "FTDI Error 4: Cannot read TDI bytes\n" + why);
  EXPECT_EQ(r.explanation(), why);
  EXPECT_NE(r.trace.find("#5 @11 XSDRTDO -> Shift-DR, no result: a transfer failed\n"
                         "end: no verdict: FTDI Error 4: Cannot read TDI bytes\n"),
            std::string::npos)
      << r.trace;
}

// A trace file that cannot be made ends the run before the adapter is
// touched: one line on standard error, exit status 3, no D2XX call.
TEST_F(Traced, UnwritableTraceFileEndsTheRunBeforeTheAdapter) {
  const XsvfAssembly assembly = assemble_xsvf("XSTATE 0\n");
  test_file_bytes = assembly.bytes;
  set_xsvf_file_opener(open_test_file);
  RunReporting reporting;
  reporting.trace_path = "/nonexistent/trace.txt";
  const TracedRun r = run_path("board.xsvf", reporting);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            std::string("Cannot write the trace to /nonexistent/trace.txt: ") + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(sim::wire_log(), std::vector<std::string>{});
}

}  // namespace
