// selvor-sim's progress line (SELVOR_PROGRESS=1) and exit status after Error
// (SELVOR_ERROR_STATUS), run as a process: the line off a terminal, in a
// pipe of its own and in one stream with standard output, and redrawn on a
// terminal that standard output shares; timed by --sleep-clock, so that
// every byte is the same from run to run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/retried_waits.h"
#include "tools/xsvf_text.h"

namespace {

using Args = std::vector<std::string>;

const std::string SIM = SELVOR_SIM_PATH;
const std::string LISTING =
    "Library Version 3.02.16\n"
    "HC 2232H 0403 6010 8465 SLV00001A 'Dual RS232-HS A'\n"
    "HC 2232H 0403 6010 8466 SLV00001B 'Dual RS232-HS B'\n";


// The lines of that run off a terminal, timed by its waits.
const std::string LOG_LINES[] = {
    "75% read, 0:04 elapsed, retrying #6 XSDRTDO: attempt 3 of 4, waiting 5.0 s\n",
    "75% of 28 bytes read, 6 instructions, 0:09 elapsed, about 0:03 left\n",
    "75% read, 0:09 elapsed, #6 XSDRTDO: waiting 6.2 s\n",
    "100% of 28 bytes read, 7 instructions, 0:15 elapsed\n",
};

class ProgressProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/selvor-progress-e2e-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
    const XsvfAssembly assembly = assemble_xsvf(RETRIED_WAITS);
    ASSERT_EQ(assembly.error, "");
    ASSERT_TRUE(write_file(path_, assembly.bytes));
  }
  void TearDown() override {
    unsetenv("SELVOR_PROGRESS");
    unsetenv("SELVOR_ERROR_STATUS");
    std::remove(path_.c_str());
  }

  std::string path_;
};

// In a pipe of its own the lines come every 5 s of the run's waits, and
// before the waits that long; standard output stays as without them.
TEST_F(ProgressProgram, OffATerminalLinesOnStandardErrorAlone) {
  const ProgramRun plain = run_program(SIM, {"--sleep-clock", path_});
  setenv("SELVOR_PROGRESS", "1", 1);
  const ProgramRun progress = run_program(SIM, {"--sleep-clock", path_});
  EXPECT_EQ(progress.exit_status, 0);
  EXPECT_EQ(progress.out, plain.out);
  EXPECT_EQ(plain.out, LISTING + ".......\nSuccess\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(progress.err, LOG_LINES[0] + LOG_LINES[1] + LOG_LINES[2] + LOG_LINES[3]);
}

// In one stream with standard output (2>&1), a line after dots starts on a
// line of its own, and each line stands where it was written.
TEST_F(ProgressProgram, InOneStreamWithTheDotsEachLineOnItsOwn) {
  setenv("SELVOR_PROGRESS", "1", 1);
  const ProgramRun run = run_program_in_one_stream(SIM, {"--sleep-clock", path_});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, LISTING + "......\n" + LOG_LINES[0] + LOG_LINES[1] + LOG_LINES[2] + ".\n" +
                         LOG_LINES[3] + "\nSuccess\n");
}

// On a terminal that standard output shares: the line drawn at the first
// instruction over its dot, redrawn in place before each long wait and when
// the text changes, a shorter text blanking the longer one (and the dots
// after it) first; the verdict line's own newline ends it.
TEST_F(ProgressProgram, OnATerminalRedrawnInPlaceOverTheDots) {
  setenv("SELVOR_PROGRESS", "1", 1);
  std::string reason;
  const ProgramRun run = run_program_on_terminal(SIM, {"--sleep-clock", path_}, 80, &reason);
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::string retry_4s = "75% read, 0:00 elapsed, retrying #6 XSDRTDO: attempt 2 of 4, waiting 4.0 s";
  const std::string retry_5s = "75% read, 0:04 elapsed, retrying #6 XSDRTDO: attempt 3 of 4, waiting 5.0 s";
  const std::string passed = "75% of 28 bytes read, 6 instructions, 0:09 elapsed, about 0:03 left";
  const std::string waiting = "75% read, 0:09 elapsed, #6 XSDRTDO: waiting 6.2 s";
  const std::string done = "100% of 28 bytes read, 7 instructions, 0:15 elapsed";
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, LISTING + ".\r3% of 28 bytes read, 1 instruction, 0:00 elapsed.....\r" + retry_4s +
                         "\r" + retry_5s + "\r" + std::string(retry_5s.size(), ' ') + "\r" + passed + "\r" +
                         std::string(passed.size(), ' ') + "\r" + waiting + ".\r" + done + "\nSuccess\n");
}

// SELVOR_ERROR_STATUS: the exit status after Error, not after Success; a
// value out of its range ends the run before the library is asked anything.
TEST_F(ProgressProgram, ErrorStatusAfterErrorOnly) {
  struct Case {
    const char* value;
    const char* text;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"9", "XREPEAT 0\nXSDRSIZE 8\nXTDOMASK ff\nXSDRTDO 00 55\n", 9, LISTING + "....\nError\n", ""},
      {"9", "XREPEAT 0\nXCOMPLETE\n", 0, LISTING + "..\nSuccess\n", ""},
      {"0", "XCOMPLETE\n", 3, "",
       "SELVOR_ERROR_STATUS: \"0\" is not an exit status; give a number from 1 to 125\n"},
  };
  for (const Case& c : cases) {
    const XsvfAssembly assembly = assemble_xsvf(c.text);
    ASSERT_EQ(assembly.error, "");
    ASSERT_TRUE(write_file(path_, assembly.bytes));
    setenv("SELVOR_ERROR_STATUS", c.value, 1);
    const ProgramRun run = run_program(SIM, {path_});
    EXPECT_EQ(run.exit_status, c.status) << c.text;
    EXPECT_EQ(run.out, c.out) << c.text;
    EXPECT_EQ(run.err, c.err) << c.text;
  }
}

}  // namespace
