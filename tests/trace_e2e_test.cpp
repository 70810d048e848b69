// selvor-sim's trace and explanation, run as a process: the trace of one
// short file compared whole with tests/golden/trace.txt, SELVOR_TRACE and
// --trace, --explain, and the run's own output left as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

using Args = std::vector<std::string>;

const std::string SIM = SELVOR_SIM_PATH;
const std::string GOLDEN_DIR = SELVOR_GOLDEN_DIR;

std::string example(const std::string& name) {
  return std::string(SELVOR_EXAMPLES_DIR) + "/" + name + ".xsvf";
}

// A path of its own for one run, removed afterwards.
class TemporaryFile {
 public:
  TemporaryFile() {
    char pattern[] = "/tmp/selvor-trace-e2e-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    path_ = pattern;
  }
  ~TemporaryFile() { std::remove(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The golden file's XSVF source, assembled into a file of its own.
class GoldenFile : public TemporaryFile {
 public:
  GoldenFile() {
    const XsvfAssembly assembly = assemble_xsvf(read_file(GOLDEN_DIR + "/trace.xsvf.txt"));
    EXPECT_EQ(assembly.error, "");
    EXPECT_TRUE(write_file(path(), assembly.bytes));
  }
};

// selvor-sim with SELVOR_TRACE set to trace ("" leaves it unset).
ProgramRun run_sim(const Args& arguments, const std::string& trace_variable = "") {
  if (!trace_variable.empty()) setenv("SELVOR_TRACE", trace_variable.c_str(), 1);
  const ProgramRun run = run_program(SIM, arguments);
  unsetenv("SELVOR_TRACE");
  return run;
}

const std::string WRONG_IDCODE_EXPLANATION =
    "Why the run ended in Error:\n"
    "  instruction:     #6 at byte 20 (0x14), XSDRTDO\n"
    "  result:          RESULT_TDO_MISMATCH: the TDO captured differs from the expected value\n"
    "  register length: 64 bits\n"
    "  expected:        0x3a52c0d526e9b0a3\n"
    "  captured:        0x3a52c0d516e9b0a3\n"
    "  mask:            0xffffffffffffffff\n"
    "  differing bits:  28, 29 (bit 0 is the first bit shifted)\n"
    "  attempts:        1 of at most 1 (XREPEAT 0)\n";

TEST(SimTrace, ShortFileTracesAsTheGoldenFile) {
  const GoldenFile golden;
  const TemporaryFile trace;
  const ProgramRun r = run_sim({"--trace", trace.path(), golden.path()});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(trace.path()), read_file(GOLDEN_DIR + "/trace.txt"));
}

// SELVOR_TRACE writes the same trace; --trace takes its place.
TEST(SimTrace, VariableAndOptionWriteTheSameTrace) {
  const GoldenFile golden;
  const TemporaryFile by_variable, by_option, unused;
  run_sim({golden.path()}, by_variable.path());
  run_sim({"--trace", by_option.path(), golden.path()}, unused.path());
  EXPECT_EQ(read_file(by_variable.path()), read_file(GOLDEN_DIR + "/trace.txt"));
  EXPECT_EQ(read_file(by_option.path()), read_file(by_variable.path()));
  EXPECT_EQ(read_file(unused.path()), "");
}

// A trace, and the explanation, leave the run's output, exit status and wire
// traffic as they are; --explain adds its block to standard error only.
TEST(SimTrace, LeavesOutputStatusAndWireTrafficAsTheyAre) {
  const GoldenFile golden;
  for (const std::string& file : {example("idcode"), example("user_register"), example("joined_shift"),
                                  example("increment_fill"), example("wrong_idcode"), golden.path()}) {
    SCOPED_TRACE(file);
    const TemporaryFile plain_log, traced_log, explained_log, trace;
    const ProgramRun plain = run_sim({"--wire-log", plain_log.path(), file});
    const ProgramRun traced = run_sim({"--wire-log", traced_log.path(), file}, trace.path());
    const ProgramRun explained = run_sim({"--explain", "--wire-log", explained_log.path(), file});
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.err, plain.err);
    EXPECT_EQ(traced.exit_status, plain.exit_status);
    EXPECT_EQ(read_file(traced_log.path()), read_file(plain_log.path()));
    EXPECT_EQ(explained.out, plain.out);
    EXPECT_EQ(explained.exit_status, plain.exit_status);
    EXPECT_EQ(read_file(explained_log.path()), read_file(plain_log.path()));
    const std::string block = explained.err.substr(plain.err.size());
    EXPECT_EQ(explained.err.substr(0, plain.err.size()), plain.err);
    const bool success = plain.out.size() >= 9 && plain.out.substr(plain.out.size() - 9) == "\nSuccess\n";
    EXPECT_EQ(block.empty(), success) << block;
    EXPECT_NE(read_file(trace.path()).find("\nend: RESULT_"), std::string::npos);
  }
}

TEST(SimTrace, ExplainAloneSaysWhyOnStandardError) {
  const ProgramRun r = run_sim({"--explain", example("wrong_idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "\nError\n");
  EXPECT_EQ(r.err, WRONG_IDCODE_EXPLANATION);
}

// The trace of the same run as selvor's trace file ends: with the explanation.
TEST(SimTrace, TraceEndsWithTheExplanation) {
  const TemporaryFile trace;
  run_sim({example("wrong_idcode")}, trace.path());
  const std::string text = read_file(trace.path());
  ASSERT_GE(text.size(), WRONG_IDCODE_EXPLANATION.size());
  EXPECT_EQ(text.substr(text.size() - WRONG_IDCODE_EXPLANATION.size()), WRONG_IDCODE_EXPLANATION);
}

// A trace file that cannot be written: one line, exit status 3, and no call
// reaches the adapter. A usage error or a missing file comes first, and
// leaves the trace file alone.
TEST(SimTrace, UnwritableTraceEndsTheRunBeforeTheAdapter) {
  const TemporaryFile log;
  const ProgramRun r = run_sim({"--wire-log", log.path(), example("idcode")}, "/nonexistent/trace.txt");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot write the trace to /nonexistent/trace.txt: No such file or directory\n");
  EXPECT_EQ(read_file(log.path()), "");

  const ProgramRun missing = run_sim({"--trace", "/nonexistent/trace.txt", "/nonexistent/board.xsvf"});
  EXPECT_EQ(missing.exit_status, 3);
  EXPECT_EQ(missing.err, "/nonexistent/board.xsvf: No such file or directory\n");

  TemporaryFile earlier;
  std::ofstream(earlier.path()) << "an earlier trace\n";
  const ProgramRun usage = run_sim({"--trace", earlier.path()});
  EXPECT_EQ(usage.err, "Usage: selvor <file.xsfv>");
  EXPECT_EQ(read_file(earlier.path()), "an earlier trace\n");
}

TEST(SimTrace, HelpNamesTheOptions) {
  const std::string help = run_sim({"--help"}).out;
  EXPECT_NE(help.find("--trace FILE"), std::string::npos);
  EXPECT_NE(help.find("--explain"), std::string::npos);
  EXPECT_NE(help.find("SELVOR_TRACE"), std::string::npos);
}

}  // namespace
