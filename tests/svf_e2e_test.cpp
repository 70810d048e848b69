// selvor-svf as a program: its command line, its exit statuses, the output
// written whole or not at all and never over its input, and a converted file
// played by selvor-sim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

const std::string SVF = SELVOR_SVF_PATH;
const std::string SIM = SELVOR_SIM_PATH;
const std::string INSPECT = SELVOR_INSPECT_PATH;

// selvor-inspect --check in the profile finds the file playable as it is
// meant: every output of these runs must be.
void expect_playable(const std::string& xsvf, const char* profile) {
  const ProgramRun check = run_program(INSPECT, {"--check", std::string("--xsvf=") + profile, xsvf});
  EXPECT_EQ(check.exit_status, 0) << xsvf << "\n" << check.out << check.err;
}

// A folder of the test's own, removed with what it holds.
class SvfProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(dir_, ""); }

  std::string write(const std::string& name, const std::string& text) { return folder_.write(name, text); }
  // The names in the folder, in the order of their bytes.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TemporaryFolder folder_{"selvor-svf"};
  const std::string& dir_ = folder_.path();
};

const char IDCODE_SVF[] = "TRST OFF;\nSTATE RESET;\nSTATE IDLE;\nSDR 64 TDI (0) TDO (3a52c0d516e9b0a3);\n";

TEST_F(SvfProgram, ConvertsBesideTheInputAndSelvorSimPlaysIt) {
  const std::string input = write("board.svf", IDCODE_SVF);
  const ProgramRun run = run_program(SVF, {input});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // TRST OFF asks nothing of the adapter, which has no TRST line, and the
  // seed profile has no XTRST to write it with.
  EXPECT_EQ(run.err, input +
                         ": line 1: TRST OFF cannot be written in the seed profile, which has no XTRST, "
                         "and is left out (the adapter has no TRST line to drive; the full profile "
                         "writes XTRST OFF)\n");
  EXPECT_EQ(run.out,
            dir_ + "/board.xsvf: written in the seed profile, as every statement fits it: 4 statements, " +
                "7 instructions, 38 bytes\n" +
                "  left out or changed: 1 other part of statements that XSVF cannot carry (warned above)\n");
  expect_playable(dir_ + "/board.xsvf", "seed");
  const ProgramRun played = run_program(SIM, {"--report", "-", dir_ + "/board.xsvf"});
  EXPECT_EQ(played.exit_status, 0);
  EXPECT_NE(played.out.find("\nSuccess\n"), std::string::npos) << played.out;
  EXPECT_EQ(files(), (std::vector<std::string>{"board.svf", "board.xsvf"}));

  // Under --strict the seed profile refuses what it leaves out, and the full
  // profile, which writes TRST OFF as XTRST, takes the file.
  const ProgramRun strict = run_program(SVF, {"--strict", "-o", dir_ + "/strict.xsvf", input});
  EXPECT_EQ(strict.exit_status, 0) << strict.err;
  EXPECT_EQ(strict.err, "");
  EXPECT_EQ(strict.out,
            dir_ + "/strict.xsvf: written in the full profile, as the seed profile cannot take 1 place, the " +
                "first: line 1: TRST OFF cannot be written in the seed profile, which has no XTRST, and is " +
                "left out (the adapter has no TRST line to drive; the full profile writes XTRST OFF) " +
                "(--strict): 4 statements, 8 instructions, 40 bytes\n");
  expect_playable(dir_ + "/strict.xsvf", "full");
  const ProgramRun full = run_program(SIM, {"--xsvf", "full", dir_ + "/strict.xsvf"});
  EXPECT_NE(full.out.find("\nSuccess\n"), std::string::npos) << full.out;
}

// Options before or after the file, --name=value and --name value, -o, --.
TEST_F(SvfProgram, TakesItsOptionsInEveryOrderAndForm) {
  const std::string input = write("a.SVF", IDCODE_SVF);
  const std::vector<std::vector<std::string>> lines = {
      {"--xsvf=seed", "-o", dir_ + "/one.xsvf", input},
      {input, "--xsvf", "seed", "--output=" + dir_ + "/two.xsvf"},
      {"-o" + dir_ + "/three.xsvf", "--", input},
      {"--strict", input, "--tck-as-time", "--output", dir_ + "/four.xsvf"},
  };
  for (const auto& line : lines) {
    const ProgramRun run = run_program(SVF, line);
    EXPECT_EQ(run.exit_status, 0) << line.back() << run.err;
  }
  EXPECT_EQ(run_program(SVF, {input}).exit_status, 0);
  std::vector<std::string> expected = {"a.SVF", "a.xsvf", "four.xsvf", "one.xsvf", "three.xsvf", "two.xsvf"};
  EXPECT_EQ(files(), expected);
}

TEST_F(SvfProgram, AWrongCommandLineIsStatusTwo) {
  const std::string input = write("a.svf", IDCODE_SVF);
  const std::string usage =
      "Usage: selvor-svf [--xsvf seed|full] [-o OUT.xsvf] [--check] [--strict] [--tck-as-time] FILE.svf\n";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "no SVF file given"},
      {{input, input}, "one SVF file, not two (\"" + input + "\" and \"" + input + "\")"},
      {{"--xsvf", "fast", input}, "--xsvf takes seed or full, not \"fast\""},
      {{"--speed", input}, "unknown option --speed"},
      {{"-q", input}, "unknown option -q"},
      {{input, "--xsvf"}, "--xsvf needs a value"},
      {{"--check", "-o", "x.xsvf", input}, "--check writes nothing: it takes no --output"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = run_program(SVF, c.arguments);
    EXPECT_EQ(run.exit_status, 2) << c.message;
    EXPECT_EQ(run.err,
              "selvor-svf: " + c.message + "\n" + usage + "Try 'selvor-svf --help' for more information.\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(files(), std::vector<std::string>{"a.svf"});
}

// The input is never the output, whatever path names it; a file that cannot
// be read or written is status 3 and leaves nothing behind.
TEST_F(SvfProgram, NeverWritesOverItsInputAndWritesWholeOrNothing) {
  const std::string input = write("a.svf", IDCODE_SVF);
  ASSERT_EQ(symlink(input.c_str(), (dir_ + "/link.xsvf").c_str()), 0);
  for (const std::string& output : {input, dir_ + "/./a.svf", dir_ + "/link.xsvf"}) {
    const ProgramRun run = run_program(SVF, {"-o", output, input});
    EXPECT_EQ(run.exit_status, 3) << output;
    EXPECT_EQ(run.err, "selvor-svf: " + output + " is the SVF file " + input + " itself: give another output with -o\n");
  }
  EXPECT_EQ(read_file(input), IDCODE_SVF);

  EXPECT_EQ(run_program(SVF, {dir_ + "/missing.svf"}).err,
            "selvor-svf: " + dir_ + "/missing.svf: No such file or directory\n");
  EXPECT_EQ(run_program(SVF, {dir_}).exit_status, 3);
  const ProgramRun unwritable = run_program(SVF, {"-o", dir_ + "/no/such/dir.xsvf", input});
  EXPECT_EQ(unwritable.exit_status, 3);
  EXPECT_EQ(unwritable.err, "selvor-svf: cannot write " + dir_ + "/no/such/dir.xsvf: No such file or directory\n");

  // A file that cannot be converted leaves an older output as it was.
  write("b.xsvf", "older");
  const std::string bad = write("b.svf", "SDR 8 TDI (00);\nSDR 8 TDI (1ff);\n");
  const ProgramRun refused = run_program(SVF, {bad});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, bad + ": line 2: the hex string of TDI is longer than its length of 8 bits\n");
  EXPECT_EQ(read_file(dir_ + "/b.xsvf"), "older");
  EXPECT_EQ(files(), (std::vector<std::string>{"a.svf", "b.svf", "b.xsvf", "link.xsvf"}));
}

// The default takes the full profile where the seed one cannot take the
// file, and says why; --xsvf seed refuses it with every reason; --check
// says what it needs and writes nothing.
TEST_F(SvfProgram, SaysWhichProfileAndWhy) {
  const std::string input = write("c.svf", "SIR 8 TDI (ff) TDO (01) MASK (03);\nRUNTEST 103 TCK;\n");
  const std::string warning = input + ": line 1: the TDO compare of this IR scan cannot be written in XSVF and is left out\n";
  const std::string reason =
      "line 2: RUNTEST asks for 103 TCK cycles, and the seed profile can only wait (the full profile clocks them; "
      "--tck-as-time waits their 103 us at 1 MHz instead)";

  ProgramRun run = run_program(SVF, {input});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, warning);
  EXPECT_EQ(run.out, dir_ + "/c.xsvf: written in the full profile, as the seed profile cannot take 1 place, the "
                            "first: " + reason + ": 2 statements, 4 instructions, 17 bytes\n"
                            "  left out: the TDO compare of 1 IR scan, which XSVF cannot carry (warned above)\n"
                            "  TCK cycles: those of 1 RUNTEST clocked, and their time waited\n");
  expect_playable(dir_ + "/c.xsvf", "full");

  run = run_program(SVF, {"--xsvf", "seed", "-o", dir_ + "/seed.xsvf", input});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, warning + input + ": the seed profile cannot take this file, 1 place:\n" + input + ": " + reason + "\n");

  run = run_program(SVF, {"--xsvf", "seed", "--tck-as-time", "-o", dir_ + "/seed.xsvf", input});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find("  TCK cycles: those of 1 RUNTEST waited as their time at the file's FREQUENCY "
                         "(--tck-as-time), not clocked\n"),
            std::string::npos)
      << run.out;
  expect_playable(dir_ + "/seed.xsvf", "seed");

  run = run_program(SVF, {"--strict", "--check", input});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, input + ": 2 statements\nthe seed profile cannot take it, 2 places:\n" + input +
                         ": line 1: the TDO compare of this IR scan cannot be written in XSVF and is left out "
                         "(--strict)\n" + input + ": " + reason + "\nthe full profile cannot take it, 1 place:\n" +
                         input + ": line 1: the TDO compare of this IR scan cannot be written in XSVF and is left "
                         "out (--strict)\nselvor-svf cannot write it in either profile\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"c.svf", "c.xsvf", "seed.xsvf"}));
}

TEST_F(SvfProgram, HelpAndVersion) {
  const ProgramRun help = run_program(SVF, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: selvor-svf ", 0), 0u);
  EXPECT_EQ(run_program(SVF, {"-h"}).out, help.out);
}

}  // namespace
