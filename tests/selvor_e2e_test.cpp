// selvor, linked with the libftdi1 stand-in, run as a process on a machine
// without an FTDI adapter: through the real libftdi1 and libusb.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/program_runner.h"

namespace {

const std::string SELVOR = SELVOR_PATH;
const std::string EXAMPLE = SELVOR_EXAMPLES_DIR "/idcode.xsvf";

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

}  // namespace
