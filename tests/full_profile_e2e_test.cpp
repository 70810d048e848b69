// The full profile through the programs, run as processes: SELVOR_XSVF and
// --xsvf chosen and refused, a joined shift of 2^20 bits through the
// simulated chain whose compare fails in its last piece (the bit named by
// --explain), and selvor-inspect's verdict that points to the full profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

const std::string SIM = SELVOR_SIM_PATH;
const std::string INSPECT = SELVOR_INSPECT_PATH;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// SELVOR_XSVF set for one run of a child, as the user's shell sets it.
class XsvfVariable {
 public:
  explicit XsvfVariable(const char* value) {
    if (value == nullptr) {
      unsetenv("SELVOR_XSVF");
    } else {
      setenv("SELVOR_XSVF", value, 1);
    }
  }
  ~XsvfVariable() { unsetenv("SELVOR_XSVF"); }
};

class FullProfileProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(folder_.path(), ""); }

  std::string write_text(const std::string& name, const std::string& text) {
    const XsvfAssembly assembly = assemble_xsvf(text);
    EXPECT_EQ(assembly.error, "");
    return folder_.write(name, assembly.bytes);
  }

  TemporaryFolder folder_{"selvor-full"};
};

const char* const REFUSED = "SELVOR_XSVF: \"fuII\" is no XSVF profile; give seed or full\n";

// Unset or empty: the seed profile, which does not play XSTATE 2; full plays
// it; any other value is refused with one line before the adapter is
// touched (no version line); --xsvf wins over the variable.
TEST_F(FullProfileProgram, ProfileFromTheVariableOrTheOption) {
  const std::string file = write_text("state.xsvf", "XSTATE 1\nXSTATE 2\nXCOMPLETE");
  struct Case {
    const char* variable;
    std::vector<std::string> options;
    int exit_status;
    std::string out_end;
    std::string err;
  };
  const Case cases[] = {
      {nullptr, {}, 0, "\n..\nError\n", ""},
      {"", {}, 0, "\n..\nError\n", ""},
      {"seed", {}, 0, "\n..\nError\n", ""},
      {"full", {}, 0, "\n...\nSuccess\n", ""},
      {"fuII", {}, 3, "", REFUSED},
      // A control byte is shown as '?', never written to the terminal.
      {"f\x1b[2Jull", {}, 3, "", "SELVOR_XSVF: \"f?[2Jull\" is no XSVF profile; give seed or full\n"},
      {"fuII", {"--xsvf", "full"}, 0, "\n...\nSuccess\n", ""},
      {"full", {"--xsvf", "seed"}, 0, "\n..\nError\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable == nullptr ? "(unset)" : c.variable) + " " +
                 (c.options.empty() ? "" : c.options[1]));
    const XsvfVariable variable(c.variable);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(file);
    const ProgramRun run = run_program(SIM, arguments);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_TRUE(ends_with(run.out, c.out_end)) << run.out;
    if (c.out_end.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
  const ProgramRun bad_option = run_program(SIM, {"--xsvf", "fuII", file});
  EXPECT_EQ(bad_option.exit_status, 2);
  EXPECT_EQ(lines_of(bad_option.err).at(0), "selvor-sim: --xsvf: \"fuII\" is no XSVF profile; give seed or full");

  {
    const XsvfVariable variable("fuII");
    const ProgramRun inspect = run_program(INSPECT, {file});
    EXPECT_EQ(inspect.exit_status, 3);
    EXPECT_EQ(inspect.out, "");
    EXPECT_EQ(inspect.err, REFUSED);
  }
  const ProgramRun inspect_option = run_program(INSPECT, {"--xsvf=fuII", file});
  EXPECT_EQ(inspect_option.exit_status, 2);
  EXPECT_EQ(lines_of(inspect_option.err).at(0),
            "selvor-inspect: --xsvf: \"fuII\" is no XSVF profile; give seed or full");
}

#ifdef SELVOR_PATH
// selvor itself refuses the value before the library is asked anything.
TEST_F(FullProfileProgram, SelvorRefusesAProfileOfNoneBeforeTheAdapter) {
  const std::string file = write_text("state.xsvf", "XSTATE 1\nXCOMPLETE");
  const XsvfVariable variable("fuII");
  const ProgramRun run = run_program(SELVOR_PATH, {file});
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, REFUSED);
}
#endif

// 2^20 bits written into a 2^20-bit register in one joined shift of 1024
// pieces, then read back in another, each piece compared; the last piece's
// expected value has one bit wrong, and the explanation names it, in the
// piece and in the joined shift.
TEST_F(FullProfileProgram, JoinedShiftOfAMegabitFailsInItsLastPiece) {
  constexpr unsigned PIECE = 1024;
  constexpr unsigned PIECES = 1024;
  constexpr unsigned WRONG_BIT = 777;
  std::mt19937 random(23);
  std::vector<std::string> pieces;
  for (unsigned p = 0; p < PIECES; ++p) {
    std::string hex;
    for (unsigned d = 0; d < PIECE / 4; ++d) hex += "0123456789abcdef"[random() % 16];
    pieces.push_back(hex);
  }
  std::string text = "XSIR 4 2\nXSDRSIZE 1024\n";
  for (unsigned p = 0; p < PIECES; ++p) {
    text += std::string(p == 0 ? "XSDRB " : p + 1 == PIECES ? "XSDRE " : "XSDRC ") + pieces[p] + "\n";
  }
  const std::string zero(PIECE / 4, '0');
  for (unsigned p = 0; p < PIECES; ++p) {
    std::string expected = pieces[p];
    if (p + 1 == PIECES) {
      // Bit 777 of the piece is in hex digit 777 / 4 from the right.
      char& digit = expected[expected.size() - 1 - WRONG_BIT / 4];
      const int value = std::stoi(std::string(1, digit), nullptr, 16) ^ (1 << (WRONG_BIT % 4));
      digit = "0123456789abcdef"[value];
    }
    text += std::string(p == 0 ? "XSDRTDOB " : p + 1 == PIECES ? "XSDRTDOE " : "XSDRTDOC ") + zero + " " +
            expected + "\n";
  }
  text += "XCOMPLETE\n";
  const std::string file = write_text("megabit.xsvf", text);

  const ProgramRun run =
      run_program(SIM, {"--xsvf", "full", "--tap", "ir=4,reg=2:1048576", "--explain", file});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(ends_with(run.out, "\nError\n")) << run.out.substr(run.out.size() > 200 ? run.out.size() - 200 : 0);
  const std::string last = std::to_string(PIECE * (PIECES - 1));
  const std::string shifted = std::to_string(PIECE * (PIECES - 1) + WRONG_BIT);
  // XSIR, XSDRSIZE, 1024 writes, then the reads: #1027 to #2050.
  EXPECT_NE(run.err.find("  piece:           #2050 at byte "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("XSDRTDOE, bits " + last + " to 1048575 of the joined shift\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("  differing bits:  777 (bit " + shifted + " of the joined shift)\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("  joined shift:    1048576 bits, made by #1027 to #2050\n"), std::string::npos)
      << run.err;

  // The seed profile shifts at most 96 bits.
  const ProgramRun seed = run_program(SIM, {"--tap", "ir=4,reg=2:1048576", file});
  EXPECT_TRUE(ends_with(seed.out, "..\nError\n"));
}

// In the seed profile, --check says of a file that the full profile plays as
// it is meant that it does; not of one that neither plays.
TEST_F(FullProfileProgram, SeedCheckPointsToTheFullProfile) {
  const std::string waits = write_text("waits.xsvf", "XSTATE 1\nXWAIT 6 1 20\nXSTATE 6\nXCOMPLETE");
  const std::string trst = write_text("trst.xsvf", "XSTATE 1\nXTRST 0\nXCOMPLETE");
  struct Case {
    std::string file;
    std::vector<std::string> options;
    int exit_status;
    std::string verdict_end;
  };
  const Case cases[] = {
      {waits, {}, 1, "; it plays with SELVOR_XSVF=full."},
      {waits, {"--xsvf=full"}, 0, "with Success if every compare passes."},
      {trst, {}, 1, "if every compare before it passes."},
      {trst, {"--xsvf", "full"}, 1, "if every compare before it passes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.options.empty() ? "" : " " + c.options[0]));
    std::vector<std::string> arguments = c.options;
    arguments.push_back("--check");
    arguments.push_back(c.file);
    const ProgramRun run = run_program(INSPECT, arguments);
    EXPECT_EQ(run.exit_status, c.exit_status);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(ends_with(lines.back(), c.verdict_end)) << lines.back();
    EXPECT_EQ(run.err, "");
  }
  // The variable chooses the profile as the option does.
  const XsvfVariable variable("full");
  EXPECT_EQ(run_program(INSPECT, {"--check", waits}).exit_status, 0);
}

}  // namespace
