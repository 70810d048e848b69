// selvor-inspect run as a process: its command line, files it cannot read,
// bad and huge input in bounded memory, an XWAIT file against selvor-sim
// playing it, and the examples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string INSPECT = SELVOR_INSPECT_PATH;
const std::string SIM = SELVOR_SIM_PATH;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;
const std::string USAGE_FIRST_LINE = "Usage: selvor-inspect [--check] [--estimate] [--xsvf PROFILE] FILE.xsvf\n";

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// A run as run_program gives it, and the most memory the process held.
struct MeasuredRun {
  ProgramRun run;
  long max_rss_kb = 0;
};

MeasuredRun run_measured(const std::string& program, const Args& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int none = open("/dev/null", O_RDWR);
    if (none < 0) _exit(127);
    dup2(none, 0);
    dup2(none, 1);
    dup2(none, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  MeasuredRun measured;
  int status = 0;
  struct rusage usage {};
  if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
    measured.run.exit_status = WEXITSTATUS(status);
  measured.max_rss_kb = usage.ru_maxrss;
  return measured;
}

class InspectProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(dir_, ""); }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return folder_.write(name, bytes);
  }
  std::string write_text(const std::string& name, const std::string& text) {
    const XsvfAssembly assembly = assemble_xsvf(text);
    EXPECT_EQ(assembly.error, "");
    return write(name, assembly.bytes);
  }

  TemporaryFolder folder_{"selvor-inspect"};
  const std::string& dir_ = folder_.path();
};

TEST_F(InspectProgram, CommandLine) {
  const std::string file = write_text("f.xsvf", "XCOMPLETE");
  struct Case {
    Args arguments;
    int exit_status;
    std::string out_start;
    std::string err_start;
  };
  const Case cases[] = {
      {{"--version"}, 0, "selvor-inspect " SELVOR_VERSION "\n", ""},
      {{"--help"}, 0, USAGE_FIRST_LINE, ""},
      {{"--check", "--help"}, 0, USAGE_FIRST_LINE, ""},
      {{}, 2, "", "selvor-inspect: no file named\n" + USAGE_FIRST_LINE},
      {{"--check"}, 2, "", "selvor-inspect: no file named\n" + USAGE_FIRST_LINE},
      {{"--frobnicate", file}, 2, "", "selvor-inspect: unknown option --frobnicate\n" + USAGE_FIRST_LINE},
      {{file, file}, 2, "", "selvor-inspect: one file only\n" + USAGE_FIRST_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    const ProgramRun run = run_program(INSPECT, c.arguments);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_TRUE(starts_with(run.out, c.out_start)) << run.out;
    EXPECT_TRUE(starts_with(run.err, c.err_start)) << run.err;
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "");
    }
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    }
  }
  EXPECT_EQ(run_program(INSPECT, {"--version"}).out, "selvor-inspect " SELVOR_VERSION "\n");
  // A file named like an option, after --.
  const std::string dashed = write_text("-x.xsvf", "XCOMPLETE");
  EXPECT_EQ(run_program(INSPECT, {"--check", "--", dashed}).exit_status, 0);
}

// A missing file and a directory, in every mode: the path and the system's
// text for the error, exit status 3, nothing on standard output.
TEST_F(InspectProgram, FilesThatCannotBeRead) {
  const std::string missing = dir_ + "/missing.xsvf";
  const std::string folder = dir_ + "/folder.xsvf";
  fs::create_directory(folder);
  for (const Args& mode : {Args{}, Args{"--check"}, Args{"--estimate"}, Args{"--check", "--estimate"}}) {
    for (const auto& [path, text] :
         {std::pair{missing, "No such file or directory"}, {folder, "Is a directory"}}) {
      SCOPED_TRACE(path + (mode.empty() ? "" : " " + mode[0]));
      Args arguments = mode;
      arguments.push_back(path);
      const ProgramRun run = run_program(INSPECT, arguments);
      EXPECT_EQ(run.exit_status, 3);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, path + ": " + text + "\n");
    }
  }
}

TEST_F(InspectProgram, EmptyAndRandomFiles) {
  const std::string empty = write("empty.xsvf", {});
  ProgramRun run = run_program(INSPECT, {empty});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out,
            "     #  offset    op  instruction\n"
            "end: the file is empty: the run plays nothing and ends with Success.\n"
            "     0 bytes read by the player; none after them.\n");
  run = run_program(INSPECT, {"--check", empty});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(starts_with(run.out, "#1 at 0x000000: the file is empty")) << run.out;

  std::mt19937 random(1149);
  for (int file = 0; file < 8; ++file) {
    std::vector<uint8_t> bytes(1 + random() % 65536);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    const std::string path = write("random" + std::to_string(file) + ".xsvf", bytes);
    for (const Args& mode : {Args{}, Args{"--check"}, Args{"--estimate"}}) {
      Args arguments = mode;
      arguments.push_back(path);
      run = run_program(INSPECT, arguments);
      SCOPED_TRACE(path + (mode.empty() ? "" : " " + mode[0]));
      EXPECT_TRUE(run.exit_status == 0 || (run.exit_status == 1 && mode == Args{"--check"}))
          << run.exit_status;
      EXPECT_EQ(run.err, "");
      EXPECT_FALSE(run.out.empty());
      EXPECT_EQ(run.out.back(), '\n');
    }
  }
}

const std::string NOT_REGULAR =
    ": not a regular file: --check reads the file twice, so it takes a regular file only; the listing and "
    "--estimate read a pipe or a device once\n";

// Through a pipe the listing and the estimate read the file once, as they read
// a regular file, and say the same; the check refuses a pipe, a FIFO (before
// it opens it, so a FIFO without a writer does not keep it waiting) and a
// device.
TEST_F(InspectProgram, PipesAreReadOnceOrRefused) {
  const std::string file = write_text(
      "f.xsvf", "XSTATE 1\nXSDRSIZE 8\nXSDR 5a\nBYTES 17 01 01 00 00 27 10\nXSIR 8 ff\nXCOMPLETE");
  for (const Args& mode : {Args{}, Args{"--estimate"}}) {
    SCOPED_TRACE(mode.empty() ? "listing" : mode[0]);
    Args arguments = mode;
    arguments.push_back(file);
    const ProgramRun direct = run_program(INSPECT, arguments);
    const ProgramRun piped = run_program(
        "/bin/sh", {"-c", "cat '" + file + "' | '" + INSPECT + "' " + (mode.empty() ? "" : mode[0]) + " /dev/stdin"});
    EXPECT_EQ(piped.exit_status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, direct.out);
  }
  const ProgramRun piped = run_program("/bin/sh", {"-c", "cat '" + file + "' | '" + INSPECT + "' --check /dev/stdin"});
  EXPECT_EQ(piped.exit_status, 3);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "/dev/stdin" + NOT_REGULAR);

  const std::string fifo = dir_ + "/fifo.xsvf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    for (const Args& mode : {Args{"--check"}, Args{"--check", "--estimate"}}) {
      SCOPED_TRACE(path + " " + mode.back());
      Args arguments = mode;
      arguments.push_back(path);
      const ProgramRun run = run_program(INSPECT, arguments);
      EXPECT_EQ(run.exit_status, 3);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, path + NOT_REGULAR);
    }
  }
}

// Inputs that never end: what follows the point where the player stops is
// counted up to a bound, and the listing says "at least".
TEST_F(InspectProgram, EndlessInputsEnd) {
  const std::string bound = std::to_string(1u << 24);
  ProgramRun run = run_program(INSPECT, {"/dev/zero"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out,
            "     #  offset    op  instruction\n"
            "     1  0x000000  00  XCOMPLETE\n"
            "end: the run ends at XCOMPLETE (#1 at 0x000000) with Success if every compare passes.\n"
            "     1 bytes read by the player; at least " +
                bound + " bytes after them are never read.\n");
  run = run_program("/bin/sh", {"-c", "yes | '" + INSPECT + "' /dev/stdin"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(lines_of(run.out).back(),
            "     1 bytes read by the player; at least " + bound + " bytes after them are never read.");
  run = run_program(INSPECT, {"--estimate", "/dev/zero"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(lines_of(run.out).at(1),
            "  run             1 instructions; the run ends at XCOMPLETE (#1 at 0x000000) with Success if every "
            "compare passes");
}

// 100 MB files, made here and removed with the folder: one comment that the
// file cuts off, and XCOMPLETE followed by the rest. Each mode reads them as
// a stream, in the memory that a small file takes and little more.
TEST_F(InspectProgram, HugeFilesInBoundedMemory) {
  constexpr uint64_t SIZE = 100ull << 20;
  const auto make = [&](const std::string& name, uint8_t first, uint8_t fill) {
    const std::string path = dir_ + "/" + name;
    std::ofstream file(path, std::ios::binary);
    const std::vector<char> chunk(1 << 20, static_cast<char>(fill));
    file.put(static_cast<char>(first));
    for (uint64_t written = 1; written < SIZE; written += chunk.size())
      file.write(chunk.data(),
                 static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), SIZE - written)));
    return path;
  };
  const std::string comment = make("comment.xsvf", 0x16, 'A');
  const std::string trailing = make("trailing.xsvf", 0x00, 0x00);
  const std::string small = write_text("small.xsvf", "XCOMPLETE");

  ProgramRun run = run_program(INSPECT, {comment});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(
      run.out,
      "     #  offset    op  instruction\n"
      "     1  0x000000  16  XCOMMENT  # cut off by the end of the file after 104857599 bytes of text\n"
      "end: the file ends inside #1 XCOMMENT at 0x000000: the run ends there with Error, if every compare "
      "before it passes.\n"
      "     104857600 bytes read by the player; none after them.\n");
  run = run_program(INSPECT, {"--check", trailing});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(lines_of(run.out).at(0),
            "#1 at 0x000000: XCOMPLETE is followed by 104857599 more bytes, which the player never reads");

  for (const Args& mode : {Args{}, Args{"--check"}, Args{"--estimate"}}) {
    Args arguments = mode;
    arguments.push_back(small);
    const long baseline = run_measured(INSPECT, arguments).max_rss_kb;
    for (const std::string& path : {comment, trailing}) {
      SCOPED_TRACE(path + (mode.empty() ? "" : " " + mode[0]));
      arguments.back() = path;
      const MeasuredRun measured = run_measured(INSPECT, arguments);
      EXPECT_TRUE(measured.run.exit_status == 0 || measured.run.exit_status == 1);
      EXPECT_LT(measured.max_rss_kb, baseline + 8 * 1024) << "baseline " << baseline << " kB";
    }
  }
}

// selvor-sim plays XWAIT files as the listing reads them: the run ends at
// the XWAIT, the listing's last instruction, with its "Unknown op code" line,
// one dot for each instruction listed and Error; the check names the XWAIT
// and its offset.
TEST_F(InspectProgram, XwaitAsTheSimulatorPlaysIt) {
  struct Case {
    const char* name;
    const char* text;
    std::string check_line;
  };
  const Case cases[] = {
      // The wait time's first byte, 0x00, would read as XCOMPLETE.
      {"time-under-16-s", "XSDRSIZE 8\nXSTATE 1\nBYTES 17 01 01 00 00 27 10\nXSIR 8 ff\nXCOMPLETE",
       "#3 at 0x000007: XWAIT 1 1 10000 (wait 10000 us in Run-Test/Idle, then go to Run-Test/Idle) is not "
       "played: 0x17 is an opcode without an instruction in this player, which prints \"Unknown op code "
       "0x17\" and ends the run here with Error"},
      // Operand bytes that would read as whole instructions.
      {"operands-as-instructions", "XSTATE 1\nBYTES 17 12 01 13 00 14 00\nBYTES 18\nXSIR 8 ff\nXCOMPLETE",
       "#2 at 0x000002: XWAIT 18 1 318772224 (wait 318772224 us in no TAP state, then go to Run-Test/Idle) "
       "is not played: 0x17 is an opcode without an instruction in this player, which prints \"Unknown op "
       "code 0x17\" and ends the run here with Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_text(std::string(c.name) + ".xsvf", c.text);
    const ProgramRun check = run_program(INSPECT, {"--check", path});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_EQ(lines_of(check.out).at(0), c.check_line);

    const ProgramRun listing = run_program(INSPECT, {path});
    ASSERT_EQ(listing.exit_status, 0);
    std::string last;
    size_t instructions = 0;
    for (const std::string& line : lines_of(listing.out)) {
      std::istringstream words(line);
      std::string ordinal, offset;
      words >> ordinal >> offset;
      if (!starts_with(offset, "0x")) continue;  // the header and the end lines
      ++instructions;
      last = line;
    }
    EXPECT_NE(last.find("17  XWAIT  # not played here: \"Unknown op code 0x17\": the run ends here"),
              std::string::npos)
        << last;
    const ProgramRun played = run_program(SIM, {path});
    EXPECT_EQ(played.exit_status, 0);
    EXPECT_EQ(played.err, "Unknown op code 0x17\n");
    const std::vector<std::string> out = lines_of(played.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], std::string(instructions, '.'));
    EXPECT_EQ(out.back(), "Error");
  }
}

// Every example: the check passes it, the estimate runs, and the estimate
// compares as many scans as the listing shows compared instructions.
TEST_F(InspectProgram, Examples) {
  unsigned examples = 0;
  for (const auto& entry : fs::directory_iterator(EXAMPLES)) {
    if (entry.path().extension() != ".xsvf") continue;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++examples;
    EXPECT_EQ(run_program(INSPECT, {"--check", path}).exit_status, 0);
    const ProgramRun estimate = run_program(INSPECT, {"--estimate", path});
    EXPECT_EQ(estimate.exit_status, 0);
    EXPECT_EQ(estimate.err, "");
    unsigned long shifting = 0, compared = 0;
    for (const std::string& line : lines_of(estimate.out)) {
      if (starts_with(line, "  scans "))
        std::sscanf(line.c_str(), "  scans %lu that shift, %lu", &shifting, &compared);
    }
    unsigned long listed = 0;
    for (const std::string& line : lines_of(run_program(INSPECT, {path}).out)) {
      std::istringstream words(line);
      std::string ordinal, offset, opcode, mnemonic, start, steps;
      words >> ordinal >> offset >> opcode >> mnemonic >> start >> steps;
      if (mnemonic == "XSDR" || starts_with(mnemonic, "XSDRTDO")) listed += 1;
      if (mnemonic == "XSDRINC") listed += 1 + std::stoul(steps);
    }
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(compared, listed);
    EXPECT_GE(shifting, compared);
  }
  EXPECT_GE(examples, 5u);
}

}  // namespace
