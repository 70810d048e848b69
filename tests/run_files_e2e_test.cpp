// selvor-sim run as a process: no output of a run (trace, wire log, report)
// may be its XSVF file, its replayed log or another of its outputs, whatever
// the spelling of the path; and an output that lost lines is named at the
// end without changing the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string SIM = SELVOR_SIM_PATH;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;

std::string example(const std::string& name) { return EXAMPLES + "/" + name + ".xsvf"; }

// A folder of the test's own holding the XSVF file board.xsvf, a hard link
// and a symbolic link to it, a recorded wire log and two earlier outputs.
class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(folder_.path(), "");
    fs::copy_file(example("idcode"), at("board.xsvf"));
    fs::create_hard_link(at("board.xsvf"), at("hard.xsvf"));
    fs::create_symlink(at("board.xsvf"), at("link.xsvf"));
    ASSERT_EQ(run_program(SIM, {"--wire-log", at("replay.txt"), at("board.xsvf")}).exit_status, 0);
    folder_.write("old.txt", "an earlier output\n");
    folder_.write("spare.txt", "an earlier output\n");
    for (const char* name : {"board.xsvf", "replay.txt", "old.txt", "spare.txt"})
      kept_[name] = read_file(at(name));
  }
  void TearDown() override { unsetenv("SELVOR_TRACE"); }

  std::string at(const std::string& name) const { return folder_.at(name); }

  // Every file is as it was before the run.
  void expect_untouched() const {
    for (const auto& [name, bytes] : kept_) EXPECT_EQ(read_file(at(name)), bytes) << name;
  }

  TemporaryFolder folder_{"selvor-files"};
  std::map<std::string, std::string> kept_;
};

// Refused before anything is truncated or any D2XX call is made (spare.txt,
// a wire log of the run that clashes with nothing, keeps its text): one line
// naming both files, exit status 3.
TEST_F(RunFiles, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
  struct Case {
    const char* trace_variable;  // SELVOR_TRACE, or unset
    Args options;                // the file names in them are in the folder
    std::string file;
    std::string err;  // with the folder's path for @
  };
  const Case cases[] = {
      {"board.xsvf",
       {"--wire-log", "spare.txt"},
       "board.xsvf",
       "Cannot write the trace to @board.xsvf: it is the same file as the XSVF file @board.xsvf"},
      {nullptr,
       {"--wire-log", "spare.txt", "--trace", "./board.xsvf"},
       "board.xsvf",
       "Cannot write the trace to @./board.xsvf: it is the same file as the XSVF file @board.xsvf"},
      {nullptr,
       {"--wire-log", "hard.xsvf"},
       "board.xsvf",
       "selvor-sim: cannot write the wire log to @hard.xsvf: it is the same file as the XSVF file "
       "@board.xsvf"},
      {nullptr,
       {"--wire-log", "spare.txt", "--report", "board.xsvf"},
       "link.xsvf",
       "selvor-sim: cannot write the report to @board.xsvf: it is the same file as the XSVF file @link.xsvf"},
      {nullptr,
       {"--wire-log", "old.txt", "--trace", "old.txt"},
       "board.xsvf",
       "Cannot write the trace to @old.txt: it is the same file as the wire log @old.txt"},
      {nullptr,
       {"--wire-log", "old.txt", "--report", "./old.txt"},
       "board.xsvf",
       "selvor-sim: cannot write the report to @./old.txt: it is the same file as the wire log @old.txt"},
      {"spare.txt",
       {"--report", "spare.txt"},
       "board.xsvf",
       "Cannot write the trace to @spare.txt: it is the same file as the report @spare.txt"},
      // Neither name is a file yet: the first output made it.
      {nullptr,
       {"--wire-log", "spare.txt", "--report", "new.txt", "--trace", "new.txt"},
       "board.xsvf",
       "Cannot write the trace to @new.txt: it is the same file as the report @new.txt"},
      {nullptr,
       {"--replay", "replay.txt", "--wire-log", "replay.txt"},
       "board.xsvf",
       "selvor-sim: cannot write the wire log to @replay.txt: it is the same file as the replay log "
       "@replay.txt"},
  };
  for (const Case& c : cases) {
    const std::string folder = folder_.path() + "/";
    Args arguments;
    for (const std::string& word : c.options)
      arguments.push_back(word.rfind("--", 0) == 0 ? word : folder + word);
    arguments.push_back(at(c.file));
    std::string err = c.err;
    for (size_t at_sign = err.find('@'); at_sign != std::string::npos; at_sign = err.find('@', at_sign))
      err.replace(at_sign, 1, folder);
    if (c.trace_variable != nullptr) setenv("SELVOR_TRACE", at(c.trace_variable).c_str(), 1);
    const ProgramRun run = run_program(SIM, arguments);
    unsetenv("SELVOR_TRACE");
    EXPECT_EQ(run.exit_status, 3) << err;
    EXPECT_EQ(run.out, "") << err;
    EXPECT_EQ(run.err, err + "\n");
    expect_untouched();
    if (fs::exists(at("new.txt"))) {
      EXPECT_EQ(read_file(at("new.txt")), "");
    }
  }
}

// Character devices keep nothing to lose: every output may go to /dev/null,
// and the run is as without them.
TEST_F(RunFiles, OutputsToTheSameStreamPlayAsWithout) {
  const ProgramRun plain = run_program(SIM, {at("board.xsvf")});
  const ProgramRun nulled = run_program(
      SIM, {"--trace", "/dev/null", "--wire-log", "/dev/null", "--report", "/dev/null", at("board.xsvf")});
  EXPECT_EQ(nulled.exit_status, 0);
  EXPECT_EQ(nulled.out, plain.out);
  EXPECT_EQ(nulled.err, plain.err);
}

// On a full disk (/dev/full) the trace, wire log and report lose their lines;
// the run goes on to its verdict and exit status, and at its end one line for
// each names the file and the reason.
TEST(SimOutputs, OutputsThatLoseLinesAreNamedAtTheEnd) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string reason = std::strerror(ENOSPC);
  const std::string lost = "Cannot write the whole trace to /dev/full: " + reason +
                           "\n"
                           "selvor-sim: cannot write the whole wire log to /dev/full: " +
                           reason +
                           "\n"
                           "selvor-sim: cannot write the whole report to /dev/full: " +
                           reason + "\n";
  struct Case {
    Args options;
    std::string file;
  };
  for (const Case& c : {Case{{}, example("idcode")}, Case{{"--explain"}, example("wrong_idcode")},
                        Case{{"--fail", "read:1:4"}, example("idcode")}}) {
    Args plain_command = c.options;
    plain_command.push_back(c.file);
    Args full_command = {"--trace", "/dev/full", "--wire-log", "/dev/full", "--report", "/dev/full"};
    full_command.insert(full_command.end(), plain_command.begin(), plain_command.end());
    const ProgramRun plain = run_program(SIM, plain_command);
    const ProgramRun full = run_program(SIM, full_command);
    EXPECT_EQ(full.exit_status, plain.exit_status) << c.file;
    EXPECT_EQ(full.out, plain.out) << c.file;
    EXPECT_EQ(full.err, plain.err + lost) << c.file;
  }
}

}  // namespace
