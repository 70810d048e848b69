// The run driver, run_selvor, in process on the simulated adapter: the verdict
// each result earns, files that cannot be read, and the end of a run when the
// adapter cuts one of its unexamined pin commands.
#include "app/run.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/state.h"
#include "link/adapter.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"
#include "xsvf/interpreter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

[[noreturn]] void throw_link_exit(int exit_status) { throw LinkExit{exit_status}; }

struct DriverRun {
  int exit_status = -1;  // run_selvor's, or link_fail's
  std::string out;
  std::string err;
};

class RunDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_system_state();
    sim::reset();
    set_link_exit_handler(throw_link_exit);
    test_file_bytes.clear();
    test_file_fails_after = -1;
  }
  void TearDown() override {
    reset_system_state();
    sim::reset();
  }

  // run_selvor on the assembled text and then the raw tail, read through
  // open_test_file.
  DriverRun run(const std::string& text, const std::string& tail = "") {
    serve_test_file(text, tail);
    return run_path("board.xsvf");
  }

  DriverRun run_path(const std::string& path) {
    const char* const argv[] = {"selvor", path.c_str()};
    DriverRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      r.exit_status = run_selvor(2, argv);
    } catch (const LinkExit& exit) {
      r.exit_status = exit.exit_status;
    }
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

  // The index, among the run's writes, of the first write of these bytes.
  static unsigned write_number(const std::string& line) {
    unsigned n = 0;
    for (const std::string& logged : sim::wire_log()) {
      if (logged.rfind("W ", 0) != 0) continue;
      ++n;
      if (logged == line) return n;
    }
    ADD_FAILURE() << line << " was never written";
    return 0;
  }
};

// The tail of the wire log: the verdict level, the release, the close.
Lines last_lines(size_t n) {
  const Lines log = sim::wire_log();
  return n <= log.size() ? Lines(log.end() - static_cast<long>(n), log.end()) : log;
}

struct ResultCase {
  const char* name;
  const char* text;
  std::string tail;  // raw bytes after it
  bool success;
  std::string err = "";
};

class RunResults : public RunDriver, public ::testing::WithParamInterface<ResultCase> {};

// Every way a run can end reaches the verdict its result earns: only
// RESULT_OK is Success.
TEST_P(RunResults, EarnTheirVerdict) {
  const DriverRun r = run(GetParam().text, GetParam().tail);
  const uint8_t level = GetParam().success ? STATUS_PINS_SUCCESS : STATUS_PINS_FAILURE;
  EXPECT_EQ(r.exit_status, 0);
  const std::string verdict = GetParam().success ? "\nSuccess\n" : "\nError\n";
  ASSERT_GE(r.out.size(), verdict.size());
  EXPECT_EQ(r.out.substr(r.out.size() - verdict.size()), verdict);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(last_lines(3),
            (Lines{GetParam().success ? "W 82 0c 0c" : "W 82 08 0c", "W 80 00 00", "FT_Close -> 0"}));
  EXPECT_EQ(sim::high_byte_history(), (Bytes{STATUS_PINS_RUNNING, level}));
  EXPECT_EQ(sim::low_directions(), 0);
  EXPECT_FALSE(sim::device_open());
}

INSTANTIATE_TEST_SUITE_P(
    Driver, RunResults,
    ::testing::Values(ResultCase{"Complete", "XSTATE 0\nXCOMPLETE\n", "", true},
                      ResultCase{"EndOfFile", "XSTATE 0\nXSTATE 1\n", "", true},
                      // TAP 1's IDCODE is 0x16E9B0A3, not 0.
                      ResultCase{"TdoMismatch",
                                 "XREPEAT 0\nXSDRSIZE 32\nXTDOMASK ffffffff\nXSDRTDO 00000000 00000000\n", "",
                                 false},
                      ResultCase{"IllegalState", "XSTATE 2\n", "", false},
                      ResultCase{"DataOverflow", "XSDRSIZE 97\n", "", false},
                      ResultCase{"OperandCutShort", "XSDRSIZE 8\n", "\x03", false},
                      // XWAIT 1 1 10000: the first byte of its time, 0x00, would
                      // read as XCOMPLETE.
                      ResultCase{"XwaitEndsTheRun", "XSTATE 1\n", std::string("\x17\x01\x01\x00\x00\x27\x10", 7),
                                 false, "Unknown op code 0x17\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that fails, where the file's end would have been taken as its end,
// is no success: at an opcode, and at the state operands that are otherwise
// forgiven when they are missing.
TEST_F(RunDriver, FailedReadEndsInError) {
  struct Case {
    const char* text;
    long good_bytes;
  };
  for (const Case& c : {Case{"XSTATE 0\nXSTATE 1\n", 4}, Case{"XSTATE 0\nXENDDR 0\n", 3},
                        Case{"XSTATE 0\nXENDIR 0\n", 3}, Case{"XSTATE 0\nXSTATE 1\n", 3}, Case{"", 0}}) {
    SCOPED_TRACE(std::string(c.text) + " failing after " + std::to_string(c.good_bytes));
    SetUp();
    test_file_fails_after = c.good_bytes;
    const DriverRun r = run(c.text);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2)), "\nError\n");
    EXPECT_EQ(sim::high_byte_history().back(), STATUS_PINS_FAILURE);
  }
}

TEST_F(RunDriver, ADirectoryIsRefusedLikeAFileThatCannotBeOpened) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const DriverRun r = run_path(folder);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, folder + ": " + std::strerror(EISDIR) + "\n");
  EXPECT_EQ(sim::wire_log(), Lines{});  // the library is not called
}

// A run that ends at its first byte that is not a blank: one more line when
// the bytes from there on are text, read only as far as it takes to tell
// (up to 64 from that byte), in sequence after the run.
struct TextCase {
  const char* name;
  std::string bytes;
  uint8_t opcode;  // the unknown one
  bool text;
  size_t bytes_read;
};

class TextFiles : public RunDriver, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextFiles, ArePointedOutAfterTheUnknownOpcode) {
  const TextCase& c = GetParam();
  test_file_bytes.assign(c.bytes.begin(), c.bytes.end());
  set_xsvf_file_opener(open_test_file);
  const DriverRun r = run_path("board.xsvf");
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_GE(r.out.size(), 7u);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "\nError\n");
  char unknown[32];
  std::snprintf(unknown, sizeof unknown, "Unknown op code 0x%02x\n", c.opcode);
  EXPECT_EQ(r.err, std::string(unknown) + (c.text ? "board.xsvf holds text, not XSVF: an SVF file must be "
                                                    "converted to XSVF first.\n"
                                                  : ""));
  EXPECT_EQ(test_file_bytes_read(), c.bytes_read);
  EXPECT_EQ(last_lines(3), (Lines{"W 82 08 0c", "W 80 00 00", "FT_Close -> 0"}));
}

const std::string SVF_FILE =
    "// Created for an 8-bit IR\nTRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSIR 8 TDI (fe);\n";

INSTANTIATE_TEST_SUITE_P(
    Driver, TextFiles,
    ::testing::Values(
        TextCase{"SvfFile", SVF_FILE, '/', true, 64},
        TextCase{"ByteOrderMarkFirst", "\xef\xbb\xbfTRST OFF;\n", 0xef, true, 13},
        TextCase{"BlankLinesFirst", "\r\n\r\n\t" + SVF_FILE, '/', true, 5 + 64},
        TextCase{"Utf8Characters", "// Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac\n", '/', true, 15},
        TextCase{"CharacterCutByTheEnd", "ab\xe2\x82", 'a', true, 4},
        TextCase{"SingleLetter", "X", 'X', true, 1},
        TextCase{"TextThenBinary", "SIR\x01\x02 8 TDI (fe);", 'S', false, 4},
        TextCase{"ControlCharacter", "A\xc2\x85" + SVF_FILE, 'A', false, 3},
        TextCase{"OverlongSlash", "a\xc0\xaf" + SVF_FILE, 'a', false, 2},
        TextCase{"Surrogate", "a\xed\xa0\x80" + SVF_FILE, 'a', false, 3},
        TextCase{"ContinuationFirst", "\x80" + SVF_FILE, 0x80, false, 1},
        TextCase{"Xwait", std::string("\x17\x01\x01\x00\x00\x27\x10", 7) + SVF_FILE, 0x17, false, 1},
        // Not at the file's start: the run read an instruction before it.
        TextCase{"TextAfterAnInstruction", std::string("\x12\x01", 2) + SVF_FILE, '/', false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter takes only part of an unexamined pin command: the rest is sent
// after it, so that the next command, and in the end the release, reach the
// chip whole and in step.
struct PinCut {
  const char* name;
  const char* line;  // the pin command cut, as the wire log shows it
  uint32_t taken;
};

class CutPinCommand : public RunDriver, public ::testing::WithParamInterface<PinCut> {};

TEST_P(CutPinCommand, IsFinishedBeforeTheRelease) {
  const std::string text = "XSTATE 0\nXCOMPLETE\n";
  run(text);
  const unsigned nth = write_number(GetParam().line);
  SetUp();
  sim::short_transfer(sim::Op::Write, nth, GetParam().taken);
  const DriverRun r = run(text);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 9), "\nSuccess\n");
  EXPECT_EQ(sim::pending_command_bytes(), 0u);
  EXPECT_EQ(sim::high_byte_history(), (Bytes{STATUS_PINS_RUNNING, STATUS_PINS_SUCCESS}));
  EXPECT_EQ(sim::low_levels(), 0);
  EXPECT_EQ(sim::low_directions(), 0);
  EXPECT_FALSE(sim::device_open());
}

INSTANTIATE_TEST_SUITE_P(Driver, CutPinCommand,
                         ::testing::Values(PinCut{"VerdictAfterOneByte", "W 82 0c 0c", 1},
                                           PinCut{"VerdictAfterTwoBytes", "W 82 0c 0c", 2},
                                           PinCut{"ReleaseAfterOneByte", "W 80 00 00", 1},
                                           PinCut{"ReleaseAfterTwoBytes", "W 80 00 00", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// link_fail's own writes, and an examined write cut before it: its failure
// level and its release still reach the chip whole and in step.
class CutBeforeOrInLinkFail : public AdapterTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CutBeforeOrInLinkFail, FailureLevelAndReleaseReachTheChip) {
  const uint32_t taken = GetParam();
  // The fixture's set-up made the first write.
  for (unsigned nth : {2u, 3u}) {  // link_fail's failure level, then its release
    SCOPED_TRACE("write " + std::to_string(nth) + " of link_fail takes " + std::to_string(taken));
    SetUp();
    sim::short_transfer(sim::Op::Write, nth, taken);
    testing::internal::CaptureStderr();
    try {
      link_fail(4, "Cannot change TMS");
    } catch (const LinkExit&) {
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim::pending_command_bytes(), 0u);
    EXPECT_EQ(sim::high_byte_history(), Bytes{STATUS_PINS_FAILURE});
    EXPECT_EQ(sim::low_directions(), 0);
    EXPECT_FALSE(sim::device_open());
  }
  // A TMS command cut by the adapter ends the run; its rest goes first.
  SetUp();
  sim::short_transfer(sim::Op::Write, 2, taken);
  const uint8_t tms[] = {0x4B, 0x04, 0x1F};
  testing::internal::CaptureStderr();
  try {
    link_write(tms, sizeof tms, "Cannot change TMS");
  } catch (const LinkExit&) {
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FTDI Error 4: Cannot change TMS\n");
  EXPECT_EQ(sim::pending_command_bytes(), 0u);
  EXPECT_EQ(sim::high_byte_history(), Bytes{STATUS_PINS_FAILURE});
  EXPECT_EQ(sim::low_directions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Taken, CutBeforeOrInLinkFail, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

// The write that finishes a cut command is itself cut, or takes nothing:
// the next one sends what is still missing, from where the last one stopped.
TEST_F(AdapterTest, AFinishThatIsCutItselfIsFinished) {
  struct Cut {
    uint32_t first;
    uint32_t second;
    Lines lines;
  };
  for (const Cut& cut : {Cut{1, 1, {"W 82", "W 04", "W 0c"}}, Cut{1, 0, {"W 82", "W", "W 04 0c"}},
                         Cut{2, 0, {"W 82 04", "W", "W 0c"}}}) {
    SCOPED_TRACE(std::to_string(cut.first) + " then " + std::to_string(cut.second));
    SetUp();
    sim::short_transfer(sim::Op::Write, 2, cut.first);  // the fixture's set-up made the first
    sim::short_transfer(sim::Op::Write, 3, cut.second);
    EXPECT_EQ(set_status_pins(STATUS_PINS_RUNNING), cut.first);
    EXPECT_EQ(sim::wire_log(), cut.lines);
    EXPECT_EQ(sim::pending_command_bytes(), 0u);
    EXPECT_EQ(sim::high_byte_history(), Bytes{STATUS_PINS_RUNNING});
  }
}

// A write that takes nothing is not retried for ever: the adapter is gone.
TEST_F(AdapterTest, AFinishThatTakesNothingGivesUp) {
  sim::short_transfer(sim::Op::Write, 2, 1);  // the fixture's set-up made the first
  sim::unplug_after(1);
  set_status_pins(STATUS_PINS_SUCCESS);
  EXPECT_EQ(sim::wire_log().size(), 4u);  // the cut write and three that found no adapter
}

}  // namespace
