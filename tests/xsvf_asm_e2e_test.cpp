// xsvf-asm run as a process: its exit statuses, and an output that is
// written only from a text that assembles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

const std::string ASM = SELVOR_ASM_PATH;

class XsvfAsmProgram : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; with an empty dir_ the cases would name
  // paths at the root, such as /out.xsvf.
  void SetUp() override { ASSERT_NE(dir_, ""); }

  std::string write(const std::string& name, const std::string& text) { return folder_.write(name, text); }

  TemporaryFolder folder_{"selvor-asm"};
  // Bound to what folder_ returns, so folder_ has to be declared, and thus constructed, first.
  const std::string& dir_ = folder_.path();
};

TEST_F(XsvfAsmProgram, ExitStatusSaysWhatWentWrong) {
  const std::string good = write("good.xsvf.txt", "XSTATE 0\nXCOMPLETE\n");
  const std::string bad = write("bad.xsvf.txt", "XSTATE 0\nXSTAT 1\n");
  struct Case {
    std::string input;
    std::string output;
    int exit_status;
    // The start that the error output must have; empty means that nothing may be printed there.
    std::string err;
  };
  const Case cases[] = {
      {good, dir_ + "/out.xsvf", 0, ""},
      {bad, dir_ + "/out.xsvf", 1, bad + ": line 2: "},
      {dir_ + "/missing.txt", dir_ + "/out.xsvf", 3,
       "xsvf-asm: " + dir_ + "/missing.txt: No such file or directory\n"},
      {dir_, dir_ + "/out.xsvf", 3, "xsvf-asm: " + dir_ + ": Is a directory\n"},
      {good, dir_ + "/no/out.xsvf", 3, "xsvf-asm: " + dir_ + "/no/out.xsvf: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.output);
    // Each case starts without an output, so after the last ones, which all fail, none may be left
    // from the first.
    unlink((dir_ + "/out.xsvf").c_str());
    const ProgramRun run = run_program(ASM, {c.input, c.output});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.out, "");
    // substr cuts at the end of a shorter message, which then fails the comparison instead of
    // throwing.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
  EXPECT_EQ(read_file(dir_ + "/out.xsvf"), "");
  ASSERT_EQ(run_program(ASM, {good, dir_ + "/out.xsvf"}).exit_status, 0);
  // XSTATE 0 gives 12 00 and XCOMPLETE gives 00; the length is passed because a plain C string
  // would end at the first zero byte.
  EXPECT_EQ(read_file(dir_ + "/out.xsvf"), std::string("\x12\x00\x00", 3));
}

// A text that does not assemble leaves an earlier output as it was.
TEST_F(XsvfAsmProgram, ATextThatDoesNotAssembleWritesNothing) {
  const std::string output = write("out.xsvf", "earlier");
  const ProgramRun run = run_program(ASM, {write("bad.xsvf.txt", "XSDRSIZE x\n"), output});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file(output), "earlier");
}

}  // namespace
