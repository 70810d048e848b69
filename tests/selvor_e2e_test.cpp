// selvor, linked with the libftdi1 stand-in, run as a process on a machine
// without an FTDI adapter: through the real libftdi1 and libusb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/program_runner.h"

namespace {

const std::string SELVOR = SELVOR_PATH;
const std::string EXAMPLE = SELVOR_EXAMPLES_DIR "/idcode.xsvf";
const std::string SIM = SELVOR_SIM_PATH;

std::string temporary_path() {
  char pattern[] = "/tmp/selvor-e2e-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return pattern;
}

using Variables = std::vector<std::pair<const char*, std::string>>;

// selvor with variables of its environment set.
ProgramRun run_with(const Variables& variables, const std::vector<std::string>& arguments) {
  for (const auto& [variable, value] : variables) setenv(variable, value.c_str(), 1);
  const ProgramRun run = run_program(SELVOR, arguments);
  for (const auto& [variable, value] : variables) unsetenv(variable);
  return run;
}

ProgramRun run_with(const char* variable, const std::string& value,
                    const std::vector<std::string>& arguments) {
  return run_with(Variables{{variable, value}}, arguments);
}

bool adapter_attached(const ProgramRun& run) { return run.out.find('\n') != run.out.size() - 1; }

TEST(SelvorProgram, WrongArgumentCountPrintsUsageAloneWithoutTouchingTheLibrary) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"a.xsvf", "b.xsvf"}}) {
    const ProgramRun r = run_program(SELVOR, arguments);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: selvor <file.xsfv>");
  }
}

TEST(SelvorProgram, MissingFileNamesThePathAndTheSystemsReason) {
  const ProgramRun r = run_program(SELVOR, {"/nonexistent/board.xsvf"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "/nonexistent/board.xsvf: No such file or directory\n");
}

TEST(SelvorProgram, NoAdapterPrintsTheVersionThenSaysSo) {
  const ProgramRun r = run_program(SELVOR, {EXAMPLE});
  if (r.out.find('\n') != r.out.size() - 1) GTEST_SKIP() << "an FTDI adapter is attached:\n" << r.out;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Library Version [0-9A-F]+\\.[0-9]{2}\\.[0-9]{2}\n")))
      << r.out;
  EXPECT_EQ(r.err, "No FTDI devices detected.\n");
  EXPECT_EQ(r.exit_status, 3);
}

// SELVOR_WIRE_LOG: the stand-in's D2XX calls in the lines of selvor-sim
// --wire-log. With no adapter attached, the run that finds none, against
// selvor-sim's with no device and libftdi1's version word.
TEST(SelvorProgram, WireLogHasTheSimulatorsLinesForTheSameRun) {
  const std::string log = temporary_path();
  const ProgramRun r = run_with("SELVOR_WIRE_LOG", log, {EXAMPLE});
  const std::string lines = read_file(log);
  std::remove(log.c_str());
  if (adapter_attached(r)) GTEST_SKIP() << "an FTDI adapter is attached:\n" << r.out;
  std::smatch version;
  ASSERT_TRUE(std::regex_search(lines, version, std::regex("^FT_GetLibraryVersion -> 0 (0x[0-9a-f]{8})\n")))
      << lines;

  const std::string sim_log = temporary_path();
  const ProgramRun sim =
      run_program(SIM, {"--no-devices", "--library-version", version[1], "--wire-log", sim_log, EXAMPLE});
  EXPECT_EQ(lines, read_file(sim_log));
  std::remove(sim_log.c_str());
  EXPECT_EQ(lines, version[0].str() + "FT_CreateDeviceInfoList -> 0 0\n");
  EXPECT_EQ(r.out, sim.out);
  EXPECT_EQ(r.err, sim.err);
  EXPECT_EQ(r.exit_status, sim.exit_status);
}

// A wire log that cannot be written ends the run at the first D2XX call,
// before it does anything: no version line.
TEST(SelvorProgram, UnwritableWireLogEndsTheRunAtTheFirstCall) {
  const ProgramRun r = run_with("SELVOR_WIRE_LOG", "/nonexistent/wire.txt", {EXAMPLE});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "Cannot write the wire log to /nonexistent/wire.txt (SELVOR_WIRE_LOG): No such file or directory\n");
}

// An output that is the XSVF file, by another name too, or the other output:
// one line naming both, exit status 3, before the library is asked anything
// (no version line), every file as it was.
TEST(SelvorProgram, AnOutputThatIsTheFileOrAnotherOutputIsRefusedUntouched) {
  namespace fs = std::filesystem;
  const TemporaryFolder folder("selvor-e2e-files");
  ASSERT_NE(folder.path(), "");
  const std::string& dir = folder.path();
  const std::string board = dir + "/board.xsvf";
  const std::string link = dir + "/link.xsvf";
  const std::string old = dir + "/old.txt";
  fs::copy_file(EXAMPLE, board);
  fs::create_symlink(board, link);
  write_file(old, "an earlier trace\n");
  const struct {
    Variables variables;
    std::string err;
  } cases[] = {
      {{{"SELVOR_WIRE_LOG", board}},
       "Cannot write the wire log to " + board + " (SELVOR_WIRE_LOG): it is the same file as the XSVF file " +
           link},
      {{{"SELVOR_TRACE", board}},
       "Cannot write the trace to " + board + ": it is the same file as the XSVF file " + link},
      {{{"SELVOR_TRACE", old}, {"SELVOR_WIRE_LOG", dir + "/./old.txt"}},
       "Cannot write the wire log to " + dir +
           "/./old.txt (SELVOR_WIRE_LOG): it is the same file as the trace " + old},
  };
  for (const auto& c : cases) {
    const ProgramRun r = run_with(c.variables, {link});
    EXPECT_EQ(r.exit_status, 3) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(read_file(board), read_file(EXAMPLE));
    EXPECT_EQ(read_file(old), "an earlier trace\n");
  }
}

// A trace and a wire log on a full disk lose their lines; the run ends as it
// would, and then one line for each names the file and the reason.
TEST(SelvorProgram, OutputsThatLoseLinesAreNamedAtTheEnd) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const ProgramRun plain = run_program(SELVOR, {EXAMPLE});
  if (adapter_attached(plain)) GTEST_SKIP() << "an FTDI adapter is attached:\n" << plain.out;
  const ProgramRun full =
      run_with({{"SELVOR_TRACE", "/dev/full"}, {"SELVOR_WIRE_LOG", "/dev/full"}}, {EXAMPLE});
  const std::string reason = std::strerror(ENOSPC);
  EXPECT_EQ(full.exit_status, plain.exit_status);
  EXPECT_EQ(full.out, plain.out);
  EXPECT_EQ(full.err, plain.err + "Cannot write the whole trace to /dev/full: " + reason +
                          "\nCannot write the whole wire log to /dev/full (SELVOR_WIRE_LOG): " + reason +
                          "\n");
}

// SELVOR_TRACE on a machine with no adapter: the output as without it, and
// a trace that says the run never started.
TEST(SelvorProgram, TraceOfARunThatFindsNoAdapter) {
  const std::string trace = temporary_path();
  const ProgramRun traced = run_with("SELVOR_TRACE", trace, {EXAMPLE});
  const ProgramRun plain = run_program(SELVOR, {EXAMPLE});
  const std::string text = read_file(trace);
  std::remove(trace.c_str());
  if (adapter_attached(plain)) GTEST_SKIP() << "an FTDI adapter is attached:\n" << plain.out;
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_EQ(traced.err, plain.err);
  EXPECT_EQ(traced.exit_status, 3);
  EXPECT_EQ(text, "end: no run: the adapter could not be opened\n");
}

}  // namespace
