// The progress line (app/progress.h) on a clock the test sets: its text, its
// cadence off a terminal and its redraws on one, the end of a line drawn
// there before any other message and before the verdict; then whole runs of
// run_selvor in process, timed by the simulated host sleeps, whose standard
// output, wire log and trace stay as they are without it; the two settings
// that refuse a value, and the exit status of a run that ends in Error.
#include "app/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/listener_pair.h"
#include "app/run.h"
#include "app/state.h"
#include "jtag/observer.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tests/program_runner.h"
#include "tests/retried_waits.h"
#include "tests/support.h"
#include "tools/xsvf_text.h"
#include "xsvf/observer.h"

namespace {

[[noreturn]] void throw_link_exit(int exit_status) { throw LinkExit{exit_status}; }

uint64_t test_now = 0;
uint64_t test_clock() { return test_now; }

// An attempt of a compared scan that flushed: retried or not.
ScanAttemptReport attempt(unsigned number, uint8_t retries_left, bool retry) {
  ScanAttemptReport report{};
  report.length_bits = 17;
  report.attempt = number;
  report.retries_left = retries_left;
  report.matched = !retry;
  report.retry = retry;
  return report;
}

// The listener's events, fed as the interpreter and the scan engine make
// them, at the times the test sets.
class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_system_state();
    test_now = 0;
    stream_ = std::tmpfile();
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    progress_.reset();
    if (stream_ != nullptr) std::fclose(stream_);
    reset_system_state();
  }

  void start(bool terminal, std::optional<uint64_t> size, unsigned columns = 80, bool shares_stdout = false) {
    ProgressDisplay display;
    display.stream = stream_;
    display.terminal = terminal;
    display.columns = columns;
    display.shares_stdout = shares_stdout;
    progress_ = std::make_unique<RunProgress>(display, test_clock, size);
  }

  void instruction(uint64_t at, uint64_t ordinal, uint64_t offset, uint8_t opcode) {
    test_now = at;
    run_observer->instruction_started(ordinal, offset, opcode);
  }
  void scan(uint64_t at, const ScanAttemptReport& report) {
    test_now = at;
    scan_observer->scan_attempt(report);
  }
  void wait(uint64_t at, uint32_t ms) {
    test_now = at;
    scan_observer->run_test_wait(static_cast<int32_t>(ms * 1000), ms);
  }
  void end(uint64_t at, uint64_t bytes) {
    test_now = at;
    run_observer->run_ended(RESULT_OK, RUN_END_COMPLETE, bytes);
  }

  // What the line wrote so far.
  std::string written() {
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    for (int c; (c = std::fgetc(stream_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  std::FILE* stream_ = nullptr;
  std::unique_ptr<RunProgress> progress_;
};

// Off a terminal: a line once 5 s have passed since the last, and one
// before every wait of 5 s or more; a retry shows the attempt to come and
// the wait before it, a plain wait only when it is that long.
TEST_F(ProgressLineTest, OffATerminalALineEveryFiveSecondsAndBeforeLongWaits) {
  start(false, 2000);
  instruction(0, 1, 0, XREPEAT);
  instruction(4999, 2, 2, XRUNTEST);
  instruction(5000, 3, 999, XSDRTDO);
  scan(6000, attempt(1, 32, true));
  wait(6000, 1200);
  scan(10000, attempt(2, 31, true));
  wait(10000, 1500);
  scan(11500, attempt(3, 30, true));
  wait(11500, 6000);
  scan(17500, attempt(4, 29, false));
  wait(17500, 7000);
  instruction(24500, 4, 1999, XCOMPLETE);
  end(24500, 2000);
  progress_->verdict_follows();
  progress_.reset();
  EXPECT_EQ(written(),
            "50% of 1.9 KiB read, 3 instructions, 0:05 elapsed, about 0:05 left\n"
            "50% read, 0:10 elapsed, retrying #3 XSDRTDO: attempt 3 of 33, waiting 1.5 s\n"
            "50% read, 0:11 elapsed, retrying #3 XSDRTDO: attempt 4 of 33, waiting 6.0 s\n"
            "50% of 1.9 KiB read, 3 instructions, 0:17 elapsed, about 0:17 left\n"
            "50% read, 0:17 elapsed, #3 XSDRTDO: waiting 7.0 s\n"
            "100% of 1.9 KiB read, 4 instructions, 0:24 elapsed\n");
}

struct TextCase {
  const char* name;
  std::optional<uint64_t> size;
  uint64_t offset;      // of the instruction under way
  uint64_t at;          // when the line is written, from the start
  uint32_t retry_wait;  // 0: no retry under way
  const char* text;
};

const TextCase TEXT_CASES[] = {
    {"EstimateFromTheShareRead", 4096, 1023, 60000, 0,
     "25% of 4.0 KiB read, 9 instructions, 1:00 elapsed, about 3:00 left"},
    {"HoursElapsed", 3u << 20, (1u << 20) - 1, 3723000, 0,
     "33% of 3.0 MiB read, 9 instructions, 1:02:03 elapsed, about 2:04:06 left"},
    {"UnitsCutNotRounded", (1u << 30) + (1u << 30) / 20 * 19, 0, 5000, 0,
     "0% of 1.9 GiB read, 9 instructions, 0:05 elapsed, about"},
    {"ASingleByte", 1, 0, 5000, 0, "100% of 1 byte read, 9 instructions, 0:05 elapsed"},
    {"AnEmptyFile", 0, 0, 5000, 0, "100% of 0 bytes read, 9 instructions, 0:05 elapsed"},
    {"NoSizeNoShare", std::nullopt, 1499, 5000, 0,
     "1.4 KiB read, size unknown, 9 instructions, 0:05 elapsed"},
    {"RetryWaitInMilliseconds", 100, 49, 5000, 250,
     "50% read, 0:05 elapsed, retrying #9 XSDRTDO: attempt 6 of 33, waiting 250 ms"},
    {"RetryWaitInMinutes", 100, 49, 5000, 185400,
     "50% read, 0:05 elapsed, retrying #9 XSDRTDO: attempt 6 of 33, waiting 3 min 5 s"},
    {"RetryWithoutASize", std::nullopt, 49, 5000, 1000,
     "50 bytes read, 0:05 elapsed, retrying #9 XSDRTDO: attempt 6 of 33, waiting 1.0 s"},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ProgressText : public ProgressLineTest, public ::testing::WithParamInterface<TextCase> {};

// The line's text, written once 5 s have passed or before a long wait.
TEST_P(ProgressText, SaysTheShareTheTimesAndTheRetry) {
  const TextCase& c = GetParam();
  start(false, c.size);
  instruction(0, 9, c.offset, XSDRTDO);
  test_now = c.at;
  if (c.retry_wait != 0) {
    scan(c.at, attempt(5, 28, true));
    wait(c.at, c.retry_wait);
  } else {
    scan(c.at, attempt(1, 0, false));
  }
  const std::string text = written();
  ASSERT_GE(text.size(), 1u);
  EXPECT_EQ(text.substr(0, std::string(c.text).size()), c.text);
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressText, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal: drawn at the first instruction, redrawn in place at most
// every 200 ms and before a wait that long, a shorter text blanking what the
// longer left; a message on standard error ends the line first, and so does
// the verdict.
TEST_F(ProgressLineTest, OnATerminalRedrawnInPlaceAndEndedBeforeMessages) {
  std::fclose(stream_);
  stream_ = nullptr;
  ProgressDisplay display;
  display.stream = stderr;
  display.terminal = true;
  testing::internal::CaptureStderr();
  progress_ = std::make_unique<RunProgress>(display, test_clock, 100);
  instruction(0, 1, 0, XREPEAT);
  instruction(199, 2, 9, XSDRTDO);
  scan(200, attempt(1, 3, true));
  wait(200, 200);
  scan(400, attempt(2, 2, false));
  instruction(500, 3, 99, 0x05);
  print_error("Unknown op code 0x%02x\n", 0x05);
  end(500, 100);
  progress_->verdict_follows();
  print_error("after the verdict\n");
  progress_.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\r1% of 100 bytes read, 1 instruction, 0:00 elapsed"
            "\r10% read, 0:00 elapsed, retrying #2 XSDRTDO: attempt 2 of 4, waiting 200 ms"
            "\r                                                                           "
            "\r10% of 100 bytes read, 2 instructions, 0:00 elapsed"
            "\n"
            "Unknown op code 0x05\n"
            "\r100% of 100 bytes read, 3 instructions, 0:00 elapsed"
            "\n"
            "after the verdict\n");
}

// Standard output on the same terminal: its dots land after the line, and
// each redraw takes them back before they would reach the row's last
// column; the verdict line's own newline ends the line.
TEST_F(ProgressLineTest, DotsOnTheSameTerminalNeverWrap) {
  start(true, 100, 40, true);
  for (uint64_t ordinal = 1; ordinal <= 6; ++ordinal) instruction(ordinal, ordinal, ordinal - 1, XSDRSIZE);
  end(7, 100);
  progress_->verdict_follows();
  progress_.reset();
  // 35 characters of text, then dots up to 39 columns of 40.
  EXPECT_EQ(written(),
            "\r1% of 100 bytes read, 1 instruction"
            "\r" +
                std::string(39, ' ') +
                "\r5% of 100 bytes read, 5 instructions"
                "\r100% of 100 bytes read, 6 instructions");
}

// Off a terminal, with standard output in the same file or pipe, a line that
// follows dots starts on a line of its own.
TEST_F(ProgressLineTest, OffATerminalSharedWithTheDotsALineStartsOnItsOwn) {
  start(false, std::nullopt, 80, true);
  instruction(0, 1, 0, XREPEAT);
  instruction(5000, 2, 1499, XSDRTDO);
  scan(10000, attempt(1, 0, false));
  EXPECT_EQ(written(),
            "\n1.4 KiB read, size unknown, 2 instructions, 0:05 elapsed\n"
            "1.4 KiB read, size unknown, 2 instructions, 0:10 elapsed\n");
}

// Every report of both interfaces reaches both listeners of a pair.
class Counting final : public ScanObserver, public RunObserver {
 public:
  void scan_attempt(const ScanAttemptReport&) override { ++count; }
  void joined_piece(const JoinedPieceReport&) override { ++count; }
  void run_test_wait(int32_t, uint32_t) override { ++count; }
  void state_wait(const StateWaitReport&) override { ++count; }
  void move_refused(TapState, TapState) override { ++count; }
  void clocks_refused(TapState, uint32_t) override { ++count; }
  void queue_overflow(uint64_t, uint32_t) override { ++count; }
  void instruction_started(uint64_t, uint64_t, uint8_t) override { ++count; }
  void instruction_done(const InstructionReport&) override { ++count; }
  void run_ended(RunResult, XsvfRunEnd, uint64_t) override { ++count; }
  int count = 0;
};

TEST(ListenerPairTest, ForwardsEveryReportToBoth) {
  Counting first, second;
  ListenerPair pair(&first, &first, &second, &second);
  pair.scan_attempt(ScanAttemptReport{});
  pair.joined_piece(JoinedPieceReport{});
  pair.run_test_wait(1000, 1);
  pair.state_wait(StateWaitReport{});
  pair.move_refused(TAP_RUN_TEST_IDLE, TAP_STATE_INVALID);
  pair.clocks_refused(TAP_SHIFT_DR, 8);
  pair.queue_overflow(0, 8);
  pair.instruction_started(1, 0, XCOMPLETE);
  pair.instruction_done(InstructionReport{});
  pair.run_ended(RESULT_OK, RUN_END_COMPLETE, 1);
  EXPECT_EQ(first.count, 10);
  EXPECT_EQ(second.count, 10);
  ListenerPair half(nullptr, nullptr, &second, &second);
  half.run_ended(RESULT_OK, RUN_END_COMPLETE, 1);
  EXPECT_EQ(second.count, 11);
}

// --- whole runs -------------------------------------------------------------------

// run_selvor in process, the progress line timed by the simulated host
// sleeps (sim::slept_ms).

struct Outcome {
  int exit_status = -1;
  std::string out;
  std::string err;
  std::string wire_log;
  std::string trace;
};

class ProgressRun : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_system_state();
    sim::reset();
    set_link_exit_handler(throw_link_exit);
    char pattern[] = "/tmp/selvor-progress-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path_ = pattern;
    trace_path_ = path_ + ".trace";
  }
  void TearDown() override {
    reset_system_state();
    sim::reset();
    std::remove(path_.c_str());
    std::remove(trace_path_.c_str());
  }

  void write_file(const char* text) {
    const XsvfAssembly assembly = assemble_xsvf(text);
    ASSERT_EQ(assembly.error, "");
    ASSERT_TRUE(::write_file(path_, assembly.bytes));
  }

  // run_selvor on the file written, or on `served` assembled and read
  // from a stream without a size.
  Outcome run(RunReporting reporting, const char* served = nullptr) {
    sim::reset();
    reset_system_state();
    set_link_exit_handler(throw_link_exit);
    if (served != nullptr) serve_test_file(served);
    const char* const argv[] = {"selvor", path_.c_str()};
    Outcome outcome;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      outcome.exit_status = run_selvor(2, argv, reporting);
    } catch (const LinkExit& exit) {
      outcome.exit_status = exit.exit_status;
    }
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.wire_log = sim::wire_log_text();
    if (!reporting.trace_path.empty()) outcome.trace = read_file(reporting.trace_path);
    return outcome;
  }

  RunReporting progress_on() const {
    RunReporting reporting;
    reporting.progress = true;
    reporting.progress_clock = sim::slept_ms;
    return reporting;
  }

  std::string path_;
  std::string trace_path_;
};

// Standard error gets the lines; standard output, the wire log and the
// trace are as without them.
TEST_F(ProgressRun, LinesOnStandardErrorAndEverythingElseAsWithout) {
  write_file(RETRIED_WAITS);
  RunReporting with_trace = progress_on();
  with_trace.trace_path = trace_path_;
  const Outcome progress = run(with_trace);
  RunReporting trace_alone;
  trace_alone.trace_path = trace_path_;
  const Outcome plain = run(trace_alone);

  EXPECT_EQ(progress.exit_status, 0);
  EXPECT_EQ(progress.err,
            "75% read, 0:04 elapsed, retrying #6 XSDRTDO: attempt 3 of 4, waiting 5.0 s\n"
            "75% of 28 bytes read, 6 instructions, 0:09 elapsed, about 0:03 left\n"
            "75% read, 0:09 elapsed, #6 XSDRTDO: waiting 6.2 s\n"
            "100% of 28 bytes read, 7 instructions, 0:15 elapsed\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(progress.out, plain.out);
  EXPECT_EQ(progress.wire_log, plain.wire_log);
  EXPECT_EQ(progress.trace, plain.trace);
  EXPECT_NE(plain.trace, "");
}

// In the full profile, an XWAIT and the LDELAY between LSDR attempts are
// shown as a run-test wait is, before they are slept.
TEST_F(ProgressRun, TheFullProfilesWaitsAreShownBeforeTheySleep) {
  write_file("XSTATE 1\nXWAIT 1 1 7000000\nLCOUNT 3\nLDELAY 1 0 6000000\nXSDRSIZE 8\nXTDOMASK ff\nLSDR 00 55\n");
  RunReporting reporting = progress_on();
  reporting.xsvf_profile = XSVF_PROFILE_FULL;
  const Outcome progress = run(reporting);
  EXPECT_EQ(progress.exit_status, 0);
  EXPECT_TRUE(progress.out.ends_with("\nError\n")) << progress.out;
  EXPECT_EQ(progress.err,
            "8% read, 0:00 elapsed, #2 XWAIT: waiting 7.0 s\n"
            "29% of 34 bytes read, 3 instructions, 0:07 elapsed, about 0:16 left\n"
            "94% read, 0:07 elapsed, retrying #7 LSDR: attempt 2 of 3, waiting 6.0 s\n"
            "94% read, 0:13 elapsed, retrying #7 LSDR: attempt 3 of 3, waiting 6.0 s\n"
            "94% of 34 bytes read, 7 instructions, 0:19 elapsed, about 0:01 left\n");
}

// A run read from a stream without a size says how much it read.
TEST_F(ProgressRun, AFileWithoutASizeSaysTheBytesRead) {
  const Outcome progress = run(progress_on(), RETRIED_WAITS);
  EXPECT_EQ(progress.exit_status, 0);
  EXPECT_EQ(progress.err.substr(0, progress.err.find('\n')),
            "21 bytes read, 0:04 elapsed, retrying #6 XSDRTDO: attempt 3 of 4, waiting 5.0 s");
}

// SELVOR_ERROR_STATUS: the status of a run that ends in Error; a Success
// and a failed transfer keep theirs.
TEST_F(ProgressRun, ErrorStatusIsTheExitStatusOfAnError) {
  struct Case {
    const char* text;
    int status;
  };
  const char* const MISMATCH = "XREPEAT 0\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 55\n";
  for (const Case& c : {Case{MISMATCH, 7}, Case{"XREPEAT 0\nXCOMPLETE\n", 0}}) {
    write_file(c.text);
    RunReporting reporting;
    reporting.error_status = 7;
    const Outcome outcome = run(reporting);
    EXPECT_EQ(outcome.exit_status, c.status) << c.text;
  }
  sim::reset();
  write_file(MISMATCH);
  RunReporting reporting;
  reporting.error_status = 7;
  sim::fail_call(sim::Op::Read, 1, 4);
  const char* const argv[] = {"selvor", path_.c_str()};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    status = run_selvor(2, argv, reporting);
  } catch (const LinkExit& exit) {
    status = exit.exit_status;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FTDI Error 4: Cannot read last bit\n");
  EXPECT_EQ(status, 3);
}

struct SettingCase {
  const char* variable;
  const char* value;
  int error_status;     // what it gives, when it is taken
  bool progress;        // whether it turns the progress line on
  const char* refusal;  // nullptr: taken
};

const SettingCase SETTING_CASES[] = {
    {"SELVOR_ERROR_STATUS", "", 0, false, nullptr},
    {"SELVOR_ERROR_STATUS", "1", 1, false, nullptr},
    {"SELVOR_ERROR_STATUS", "125", 125, false, nullptr},
    {"SELVOR_ERROR_STATUS", "007", 7, false, nullptr},
    {"SELVOR_ERROR_STATUS", "0", 0, false,
     "SELVOR_ERROR_STATUS: \"0\" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_ERROR_STATUS", "126", 0, false,
     "SELVOR_ERROR_STATUS: \"126\" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_ERROR_STATUS", "4294967303", 0, false,
     "SELVOR_ERROR_STATUS: \"4294967303\" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_ERROR_STATUS", "+5", 0, false,
     "SELVOR_ERROR_STATUS: \"+5\" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_ERROR_STATUS", "5 ", 0, false,
     "SELVOR_ERROR_STATUS: \"5 \" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_ERROR_STATUS", "0x7", 0, false,
     "SELVOR_ERROR_STATUS: \"0x7\" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_ERROR_STATUS", "\x1b[2J", 0, false,
     "SELVOR_ERROR_STATUS: \"?[2J\" is not an exit status; give a number from 1 to 125"},
    {"SELVOR_PROGRESS", "", 0, false, nullptr},
    {"SELVOR_PROGRESS", "0", 0, false, nullptr},
    {"SELVOR_PROGRESS", "1", 0, true, nullptr},
    {"SELVOR_PROGRESS", "01", 0, false,
     "SELVOR_PROGRESS: \"01\" is neither 0 nor 1; give 1 for the progress line, 0 for none"},
    {"SELVOR_PROGRESS", "yes", 0, false,
     "SELVOR_PROGRESS: \"yes\" is neither 0 nor 1; give 1 for the progress line, 0 for none"},
    {"SELVOR_PROGRESS", "2", 0, false,
     "SELVOR_PROGRESS: \"2\" is neither 0 nor 1; give 1 for the progress line, 0 for none"},
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.variable << "=\"" << c.value << "\""; }

class Setting : public ProgressRun, public ::testing::WithParamInterface<SettingCase> {
 protected:
  void TearDown() override {
    unsetenv("SELVOR_ERROR_STATUS");
    unsetenv("SELVOR_PROGRESS");
    ProgressRun::TearDown();
  }
};

// A value taken, or refused with its one line and exit status 3 once the
// file has been opened, before any call of the library.
TEST_P(Setting, IsTakenOrRefusedBeforeTheAdapter) {
  const SettingCase& c = GetParam();
  setenv(c.variable, c.value, 1);
  const RunReporting reporting = reporting_from_environment();
  if (c.refusal == nullptr) {
    EXPECT_EQ(reporting.refusal, "");
    EXPECT_EQ(reporting.error_status, c.error_status);
    EXPECT_EQ(reporting.progress, c.progress);
    return;
  }
  EXPECT_EQ(reporting.refusal, c.refusal);
  write_file("XCOMPLETE\n");
  const Outcome outcome = run(reporting);
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, std::string(c.refusal) + "\n");
  EXPECT_EQ(outcome.wire_log, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Setting, ::testing::ValuesIn(SETTING_CASES));

}  // namespace
