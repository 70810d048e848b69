// selvor-sim run as a process: standard output, standard error, exit status
// and the wire log, compared exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

using Args = std::vector<std::string>;

const std::string SIM = SELVOR_SIM_PATH;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;
const std::string USAGE = "Usage: selvor <file.xsfv>";
const std::string VERSION_LINE = "Library Version 3.02.16\n";
const std::string DEFAULT_DEVICES =
    "HC 2232H 0403 6010 8465 SLV00001A 'Dual RS232-HS A'\n"
    "HC 2232H 0403 6010 8466 SLV00001B 'Dual RS232-HS B'\n";
const std::string SETUP_LOG =
    "FT_GetLibraryVersion -> 0 0x00030216\n"
    "FT_CreateDeviceInfoList -> 0 2\n"
    "FT_GetDeviceInfoList -> 0 2\n"
    "FT_OpenEx 0x00002111 4 -> 0\n"
    "FT_SetLatencyTimer 2 -> 0\n"
    "FT_GetLatencyTimer -> 0 2\n"
    "FT_SetTimeouts 500 500 -> 0\n"
    "FT_SetBitMode 0x0b 2 -> 0\n"
    "W 80 48 5b\n"
    "W 82 04 0c\n"
    "W 86 00 00\n"
    "W 85\n";

std::string example(const std::string& name) { return EXAMPLES + "/" + name + ".xsvf"; }

// Standard output up to the progress dots: the version and device lines.
std::string listing(const std::string& out) { return out.substr(0, out.find("\n.") + 1); }

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class SimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/selvor-wire-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    std::fclose(fdopen(fd, "w"));
    wire_log_ = pattern;
  }
  void TearDown() override { std::remove(wire_log_.c_str()); }

  // selvor-sim with a wire log, the options and then the driver's arguments.
  ProgramRun run(Args options, const Args& arguments) {
    options.insert(options.begin(), {"--wire-log", wire_log_});
    options.insert(options.end(), arguments.begin(), arguments.end());
    return run_program(SIM, options);
  }
  std::string wire_log() const { return read_file(wire_log_); }

  std::string wire_log_;
};

// Standard output and standard error into one file, as `selvor f.xsvf 2>&1 |
// tee log` has them: a message stands after the lines printed before it.
TEST_F(SimProgram, MessagesFollowTheLinesBeforeThemInOneStream) {
  struct Case {
    Args options;
    std::string file;
    std::string expected;
  };
  const std::string held = "flags=3,type=6,id=0x04036010,loc=0x2111,serial=X,desc=Held";
  char pattern[] = "/tmp/selvor-unknown-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "\x05\x00", 2), 2);  // an unassigned opcode, then XCOMPLETE
  close(fd);
  const std::string unknown = pattern;
  for (const Case& c : {
           Case{{"--device", held},
                example("idcode"),
                VERSION_LINE + "HO 2232H 0403 6010 8465 X 'Held'\nFT Error 3: Failed to open device.\n"},
           Case{{"--fail", "set-latency:1:4"},
                example("idcode"),
                VERSION_LINE + DEFAULT_DEVICES + "FTDI Error 4: Cannot set latency timer\n"},
           Case{{}, unknown, VERSION_LINE + DEFAULT_DEVICES + ".Unknown op code 0x05\n\nError\n"},
       }) {
    char merged[] = "/tmp/selvor-merged-XXXXXX";
    const int out = mkstemp(merged);
    ASSERT_GE(out, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      std::vector<const char*> argv{SIM.c_str()};
      for (const std::string& option : c.options) argv.push_back(option.c_str());
      argv.push_back(c.file.c_str());
      argv.push_back(nullptr);
      execv(SIM.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    EXPECT_EQ(read_file(merged), c.expected);
    std::remove(merged);
  }
  std::remove(unknown.c_str());
}

// A chain that an earlier run or program left in another state: the run's
// first move resets it, with one reset command of its own right after the
// set-up, and idcode plays to Success from wherever the TAPs stood.
TEST_F(SimProgram, AChainLeftElsewhereIsResetByTheFirstMove) {
  for (const std::string state : {"Shift-DR", "Pause-IR", "Run-Test/Idle", "Exit2-DR", "Test-Logic-Reset"}) {
    SCOPED_TRACE(state);
    const ProgramRun r = run({"--tap", "ir=6,idcode=0x3a52c0d5@0x09,state=" + state, "--tap",
                              "ir=8,capture=0x05,idcode=0x16e9b0a3@0x10,state=" + state},
                             {example("idcode")});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(ends_with(r.out, "\nSuccess\n")) << r.out;
    const std::string log = wire_log();
    EXPECT_EQ(log.substr(0, SETUP_LOG.size() + 11), SETUP_LOG + "W 4b 04 1f\n");
    EXPECT_EQ(log.find("W 4b 04 1f", SETUP_LOG.size() + 1), std::string::npos) << "the reset goes out once";
  }
}

TEST_F(SimProgram, WrongArgumentCountPrintsUsageAlone) {
  for (const Args& arguments : {Args{}, Args{"a.xsvf", "b.xsvf"}}) {
    const ProgramRun r = run({}, arguments);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, USAGE);
    EXPECT_EQ(wire_log(), "");  // the library is not called
  }
}

TEST_F(SimProgram, MissingFileNamesThePathAndTheSystemsReason) {
  const ProgramRun r = run({}, {"/nonexistent/board.xsvf"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "/nonexistent/board.xsvf: No such file or directory\n");
  EXPECT_EQ(wire_log(), "");
}

TEST_F(SimProgram, NoDeviceEndsAfterTheVersionLine) {
  const ProgramRun r = run({"--no-devices"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, VERSION_LINE);
  EXPECT_EQ(r.err, "No FTDI devices detected.\n");
  EXPECT_EQ(wire_log(), "FT_GetLibraryVersion -> 0 0x00030216\nFT_CreateDeviceInfoList -> 0 0\n");
}

TEST_F(SimProgram, VersionWordPrintsItsThreeBytes) {
  const ProgramRun r = run({"--library-version", "0x00030115", "--no-devices"}, {example("idcode")});
  EXPECT_EQ(r.out, "Library Version 3.01.15\n");
}

TEST_F(SimProgram, DeviceLinesShowSpeedOpenTypeIdsLocationAndNames) {
  const ProgramRun r =
      run({"--device", "flags=0,type=3,id=0x04036001,loc=0x10,serial=A1,desc=Plain", "--device",
           "flags=3,type=7,id=0x04036011,loc=0x21,serial=B2,desc=Quad, RS232-HS A", "--device",
           "flags=2,type=8,id=0x04036014,loc=0x22,serial=C3,desc=Single", "--device",
           "flags=2,type=99,id=0x04036014,loc=0x23,serial=D4,desc=Future"},
          {example("idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(listing(r.out), VERSION_LINE +
                                "LC Unknow 0403 6001 16 A1 'Plain'\n"
                                "HO 4232H 0403 6011 33 B2 'Quad, RS232-HS A'\n"
                                "HC 232H 0403 6014 34 C3 'Single'\n"
                                "HC Unknown type 0403 6014 35 D4 'Future'\n");
  // The first record is the one opened, and the only one tried.
  EXPECT_NE(wire_log().find("FT_OpenEx 0x00000010 4 -> 0\n"), std::string::npos);
}

TEST_F(SimProgram, FirstDeviceIsTriedEvenWhenHeldElsewhereAndNoOtherIs) {
  const ProgramRun r = run({"--device", "flags=3,type=6,id=0x04036010,loc=0x2111,serial=X,desc=Held",
                            "--device", "flags=2,type=6,id=0x04036010,loc=0x2112,serial=Y,desc=Free"},
                           {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, VERSION_LINE + "HO 2232H 0403 6010 8465 X 'Held'\nHC 2232H 0403 6010 8466 Y 'Free'\n");
  EXPECT_EQ(r.err, "FT Error 3: Failed to open device.\n");
  EXPECT_EQ(
      wire_log(),
      "FT_GetLibraryVersion -> 0 0x00030216\nFT_CreateDeviceInfoList -> 0 2\nFT_GetDeviceInfoList -> 0 2\n"
      "FT_OpenEx 0x00002111 4 -> 3\n");
}

// SELVOR_DEVICE reaches selvor-sim's adapter_open from its environment: the
// chosen channel is opened and played; a value that matches no record ends
// the run after the listing with nothing opened.
TEST_F(SimProgram, DeviceVariableChoosesTheChannelOrEndsTheRun) {
  const std::string listed_calls =
      "FT_GetLibraryVersion -> 0 0x00030216\nFT_CreateDeviceInfoList -> 0 2\nFT_GetDeviceInfoList -> 0 2\n";
  setenv("SELVOR_DEVICE", "SLV00001B", 1);
  const ProgramRun chosen = run({}, {example("idcode")});
  const std::string chosen_log = wire_log();
  setenv("SELVOR_DEVICE", "SLV00001", 1);
  const ProgramRun unmatched = run({}, {example("idcode")});
  const std::string unmatched_log = wire_log();
  unsetenv("SELVOR_DEVICE");

  EXPECT_EQ(chosen.exit_status, 0);
  EXPECT_EQ(chosen.out, VERSION_LINE + DEFAULT_DEVICES + "........\nSuccess\n");
  EXPECT_EQ(chosen.err, "");
  EXPECT_EQ(chosen_log.substr(0, listed_calls.size() + 28), listed_calls + "FT_OpenEx 0x00002112 4 -> 0\n");
  EXPECT_EQ(unmatched.exit_status, 3);
  EXPECT_EQ(unmatched.out, VERSION_LINE + DEFAULT_DEVICES);
  EXPECT_EQ(unmatched.err, "No FTDI device matches SELVOR_DEVICE=SLV00001.\n");
  EXPECT_EQ(unmatched_log, listed_calls);
}

TEST_F(SimProgram, FieldsWithoutNulAreCutAtTheirEndAndExtraCountIsIgnored) {
  const ProgramRun r =
      run({"--device",
           "flags=2,type=6,id=0x04036010,loc=0x2111,serial=0123456789ABCDEFGH,desc=" + std::string(70, 'd'),
           "--reported-count", "5"},
          {example("idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(listing(r.out),
            VERSION_LINE + "HC 2232H 0403 6010 8465 0123456789ABCDEF '" + std::string(64, 'd') + "'\n");
}

TEST_F(SimProgram, SuccessfulRunSetsUpPlaysAndShowsSuccess) {
  const ProgramRun r = run({}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, VERSION_LINE + DEFAULT_DEVICES + "........\nSuccess\n");
  EXPECT_EQ(r.err, "");
  const std::string log = wire_log();
  EXPECT_EQ(log.substr(0, SETUP_LOG.size()), SETUP_LOG);
  EXPECT_TRUE(ends_with(log, "W 82 0c 0c\nW 80 00 00\nFT_Close -> 0\n")) << log;
}

TEST_F(SimProgram, FailedRunShowsErrorAndFailureLevelAndStillExitsZero) {
  const ProgramRun r = run({}, {example("wrong_idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, VERSION_LINE + DEFAULT_DEVICES + "......\nError\n");
  const std::string log = wire_log();
  EXPECT_EQ(log.substr(0, SETUP_LOG.size()), SETUP_LOG);
  EXPECT_TRUE(ends_with(log, "W 82 08 0c\nW 80 00 00\nFT_Close -> 0\n")) << log;
}

// An SVF file given in place of its XSVF form: the run ends at its first
// byte, as an unknown opcode, and a second line says what the file is.
TEST_F(SimProgram, SvfFileEndsInErrorAndIsNamedAsText) {
  char pattern[] = "/tmp/selvor-svf-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::string svf = "// Created for a CPLD\nTRST OFF;\nENDIR IDLE;\nSTATE RESET;\nSIR 8 TDI (fe);\n";
  ASSERT_EQ(write(fd, svf.data(), svf.size()), static_cast<ssize_t>(svf.size()));
  close(fd);
  const ProgramRun r = run({}, {pattern});
  std::remove(pattern);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, VERSION_LINE + DEFAULT_DEVICES + ".\nError\n");
  EXPECT_EQ(r.err, "Unknown op code 0x2f\n" + std::string(pattern) +
                       " holds text, not XSVF: an SVF file must be converted to XSVF first.\n");
  EXPECT_TRUE(ends_with(wire_log(), SETUP_LOG + "W 82 08 0c\nW 80 00 00\nFT_Close -> 0\n")) << wire_log();
}

TEST_F(SimProgram, FailingSetUpStepEndsInLinkFail) {
  const ProgramRun r = run({"--fail", "set-latency:1:4"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, VERSION_LINE + DEFAULT_DEVICES);
  EXPECT_EQ(r.err, "FTDI Error 4: Cannot set latency timer\n");
  const std::string log = wire_log();
  EXPECT_EQ(log.substr(log.find("FT_SetLatencyTimer")),
            "FT_SetLatencyTimer 2 -> 4\nW 82 08 0c\nW 80 00 00\nFT_Close -> 0\n");
}

TEST_F(SimProgram, FailingRunningLevelWriteGoesUnnoticed) {
  const ProgramRun r = run({"--fail", "write:2:4"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(wire_log().find("W 82 04 0c -> 4\nW 86 00 00\n"), std::string::npos);
  EXPECT_TRUE(ends_with(r.out, "\nSuccess\n"));
}

TEST_F(SimProgram, TransferFailingMidRunEndsWithoutVerdict) {
  const ProgramRun r = run({"--fail", "read:1:4"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, VERSION_LINE + DEFAULT_DEVICES + ".......");
  EXPECT_EQ(r.err, "FTDI Error 4: Cannot read TDI bytes\n");
  EXPECT_TRUE(ends_with(wire_log(), "R -> 4\nW 82 08 0c\nW 80 00 00\nFT_Close -> 0\n")) << wire_log();
}

TEST_F(SimProgram, ShortReadMidRunEndsInLinkFail) {
  const ProgramRun r = run({"--short", "read:1:3"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "FTDI Error 4: Cannot read TDI bytes\n");
  EXPECT_EQ(r.out.find("Success"), std::string::npos);
}

TEST_F(SimProgram, UnpluggedAdapterEndsInLinkFail) {
  const ProgramRun r = run({"--unplug-after", "9"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "FTDI Error 4: Cannot change TMS\n");
}

struct Example {
  const char* name;
  const char* verdict;
};

class Examples : public SimProgram, public ::testing::WithParamInterface<Example> {};

TEST_P(Examples, PlayToTheirVerdict) {
  const ProgramRun r = run({}, {example(GetParam().name)});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ends_with(r.out, std::string(".\n") + GetParam().verdict + "\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(All, Examples,
                         ::testing::Values(Example{"idcode", "Success"}, Example{"user_register", "Success"},
                                           Example{"joined_shift", "Success"},
                                           Example{"increment_fill", "Success"},
                                           Example{"wrong_idcode", "Error"},
                                           Example{"select_idcode", "Success"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimProgram, ReportShowsEachTapsStateAndRegisters) {
  const ProgramRun r = run({"--report", "-"}, {example("user_register")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("\nSuccess\nTAP 0: Run-Test/Idle, instruction 0x3f\n"), std::string::npos);
  EXPECT_NE(r.out.find("TAP 1: Run-Test/Idle, instruction 0x20\n"), std::string::npos);
  EXPECT_NE(r.out.find("  register at 0x20, 16 bits: 0xc0de\n"), std::string::npos);
}

TEST_F(SimProgram, CustomChainChangesWhatTheFileMeets) {
  // One TAP whose IDCODE is the default TAP 1's: the 64-bit IDCODE read fails.
  const ProgramRun r = run({"--tap", "ir=8,idcode=0x16e9b0a3@0x10"}, {example("idcode")});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(ends_with(r.out, "\nError\n"));
}

// Each dot reaches standard output when its opcode is read, not when the run
// ends: the file is a pipe that holds back the rest of the file until the
// first dot has arrived on a pipe of standard output.
TEST(SimProgramProgress, DotsArriveWhileTheFileIsStillBeingRead) {
  char directory[] = "/tmp/selvor-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string fifo = std::string(directory) + "/board.xsvf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);

  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    execl(SIM.c_str(), SIM.c_str(), fifo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const int file = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(file, 0);
  const unsigned char size_opcode[] = {0x08, 0x00, 0x00, 0x00, 0x08};  // XSDRSIZE 8
  ASSERT_EQ(write(file, size_opcode, sizeof size_opcode), static_cast<ssize_t>(sizeof size_opcode));

  std::string seen;
  while (seen.find('.') == std::string::npos) {
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no dot while the file is held open; got: " << seen;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    seen.append(buffer, static_cast<size_t>(got));
  }
  const unsigned char complete[] = {0x00};
  ASSERT_EQ(write(file, complete, 1), 1);
  close(file);
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  unlink(fifo.c_str());
  rmdir(directory);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ends_with(seen, "\n..\nSuccess\n")) << seen;
}

TEST(SimProgramOptions, BadOptionOrValueSaysWhatIsWrongAndTouchesNoFile) {
  struct Case {
    Args arguments;
    std::string first_line;
  };
  for (const Case& c :
       {Case{{"--bogus", "/nonexistent.xsvf"}, "selvor-sim: unknown option --bogus"},
        Case{{"--tap", "ir=1", "/nonexistent.xsvf"}, "selvor-sim: --tap: "},
        Case{{"--tap", "ir=8,idcode=5", "/nonexistent.xsvf"}, "selvor-sim: --tap idcode: "},
        Case{{"--fail", "write:0:4", "/nonexistent.xsvf"}, "selvor-sim: --fail: N counts from 1"},
        Case{{"--short", "open:1:0", "/nonexistent.xsvf"}, "selvor-sim: --short: only write"},
        Case{{"--library-version", "x", "/nonexistent.xsvf"}, "selvor-sim: --library-version: bad"},
        Case{{"--signal", "sleep:1:KILL", "/nonexistent.xsvf"},
             "selvor-sim: --signal: unknown signal 'KILL'; give INT, TERM or HUP"},
        Case{{"--signal", "nap:1:INT", "/nonexistent.xsvf"}, "selvor-sim: --signal: unknown operation 'nap'"},
        Case{{"--signal", "read:0:INT", "/nonexistent.xsvf"}, "selvor-sim: --signal: N counts from 1"},
        Case{{"--wire-log"}, "selvor-sim: --wire-log needs a value"}}) {
    const ProgramRun r = run_program(SIM, c.arguments);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.first_line.size()), c.first_line) << r.err;
    EXPECT_NE(r.err.find("\nUsage: selvor-sim [OPTIONS] FILE.xsvf\n"), std::string::npos);
    EXPECT_EQ(r.err.find("No such file"), std::string::npos);
  }
}

TEST(SimProgramOptions, HelpDescribesTheOptions) {
  const ProgramRun r = run_program(SIM, {"--help"});
  EXPECT_EQ(r.exit_status, 0);
  for (const char* option : {"--tap", "--device", "--no-devices", "--fail", "--short", "--unplug-after",
                             "--wire-log", "--report"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

// The fields that --help marks X are hexadecimal, with or without 0x.
TEST_F(SimProgram, DeviceFieldsAndVersionMarkedHexReadAsHex) {
  struct Case {
    Args options;
    std::string listing;
  };
  const std::string device = "HC 2232H 0403 6010 8465 S 'D'\n";
  for (const Case& c : {
           Case{{"--library-version", "00030115", "--device",
                 "flags=2,type=6,id=04036010,loc=2111,serial=S,desc=D"},
                "Library Version 3.01.15\n" + device},
           Case{{"--library-version", "0X0003011a", "--device",
                 "flags=2,type=6,id=0x04036010,loc=0X2111,serial=S,desc=D"},
                "Library Version 3.01.1A\n" + device},
           Case{{"--library-version", "FFFFFFFF", "--device",
                 "flags=0,type=7,id=abcdEF12,loc=10,serial=S,desc=D"},
                "Library Version FFFF.FF.FF\nLC 4232H ABCD EF12 16 S 'D'\n"},
       }) {
    const ProgramRun r = run(c.options, {example("idcode")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(listing(r.out), c.listing);
  }
}

TEST_F(SimProgram, TapFieldsMarkedHexReadAsHex) {
  // Capture 15 ends in binary 01 only when read as hex; the IDCODE has
  // letters; a register's start value takes 0X as well as 0x.
  for (const char* tap : {"ir=8,capture=15,idcode=16e9b0a3@0x10,reg=0x20:16=c0de",
                          "ir=8,capture=0x1d,idcode=0x16E9B0A3@0x10,reg=0x20:16=0XC0DE"}) {
    const ProgramRun r = run({"--tap", tap, "--report", "-"}, {example("idcode")});
    EXPECT_EQ(r.exit_status, 0) << tap << ": " << r.err;
    EXPECT_NE(r.out.find("\nError\nTAP 0: "), std::string::npos) << tap << ": " << r.out;
    EXPECT_NE(r.out.find("\n  IDCODE at 0x10: 0x16e9b0a3\n"), std::string::npos) << tap << ": " << r.out;
    EXPECT_NE(r.out.find("\n  register at 0x20, 16 bits: 0xc0de\n"), std::string::npos)
        << tap << ": " << r.out;
  }
}

TEST_F(SimProgram, FailStatusReachesTheProgramWholeFromOneUp) {
  struct Case {
    std::string status;
    std::string printed;
  };
  for (const Case& c : {Case{"1", "1"}, Case{"4294967295", "4294967295"}, Case{"0xFFFFFFFF", "4294967295"}}) {
    const ProgramRun r = run({"--fail", "open:1:" + c.status}, {example("idcode")});
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.err, "FT Error " + c.printed + ": Failed to open device.\n");
  }
}

TEST(SimProgramOptions, BadHexValueOrSuccessAsFailStatusIsRefused) {
  struct Case {
    Args arguments;
    std::string first_line;
  };
  for (const Case& c : {
           Case{{"--device", "id=12G4", "/nonexistent.xsvf"},
                "selvor-sim: --device id: bad hex number '12G4'"},
           Case{{"--device", "loc=0x", "/nonexistent.xsvf"}, "selvor-sim: --device loc: bad hex number '0x'"},
           Case{{"--device", "loc=-1", "/nonexistent.xsvf"}, "selvor-sim: --device loc: bad hex number '-1'"},
           Case{{"--library-version", "100000000", "/nonexistent.xsvf"},
                "selvor-sim: --library-version: bad hex number '100000000'"},
           Case{{"--library-version", "0x0x1", "/nonexistent.xsvf"},
                "selvor-sim: --library-version: bad hex number '0x0x1'"},
           Case{{"--tap", "ir=8,capture=1g", "/nonexistent.xsvf"},
                "selvor-sim: --tap capture: bad hex number '1g'"},
           Case{{"--tap", "ir=8,idcode=xyz@1", "/nonexistent.xsvf"},
                "selvor-sim: --tap idcode: bad hex number 'xyz'"},
           Case{{"--fail", "open:1:0", "/nonexistent.xsvf"}, "selvor-sim: --fail: STATUS must be non-zero"},
           Case{{"--fail", "write:3:0x0", "/nonexistent.xsvf"},
                "selvor-sim: --fail: STATUS must be non-zero"},
       }) {
    const ProgramRun r = run_program(SIM, c.arguments);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line) << r.err;
    EXPECT_NE(r.err.find("\nUsage: selvor-sim [OPTIONS] FILE.xsvf\n"), std::string::npos);
    EXPECT_EQ(r.err.find("No such file"), std::string::npos);
  }
  // A short transfer of no bytes at all is still a fault worth asking for.
  EXPECT_EQ(run_program(SIM, {"--short", "write:1:0", "/nonexistent.xsvf"}).err,
            "/nonexistent.xsvf: No such file or directory\n");
  EXPECT_NE(run_program(SIM, {"--help"}).out.find("STATUS (non-zero)"), std::string::npos);
}

// An output file that cannot be written ends selvor-sim before the run, the
// report as the wire log.
TEST(SimProgramOptions, UnwritableOutputFileEndsBeforeTheRun) {
  for (const std::string option : {"--wire-log", "--report"}) {
    const ProgramRun r = run_program(SIM, {option, "/nonexistent/out.txt", EXAMPLES + "/idcode.xsvf"});
    EXPECT_EQ(r.exit_status, 3) << option;
    EXPECT_EQ(r.out, "") << option;
    const std::string what = option == "--report" ? "report" : "wire log";
    EXPECT_EQ(r.err, "selvor-sim: cannot write the " + what + " to /nonexistent/out.txt\n");
  }
}

TEST_F(SimProgram, ReportFileIsWrittenAlsoAfterALinkFailure) {
  char pattern[] = "/tmp/selvor-report-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    Args options;
    int exit_status;
  };
  for (const Case& c :
       {Case{{"--report", pattern}, 0}, Case{{"--report", pattern, "--fail", "read:1:4"}, 3}}) {
    EXPECT_EQ(run(c.options, {example("idcode")}).exit_status, c.exit_status);
    const std::string report = read_file(pattern);
    EXPECT_EQ(report.rfind("TAP 0: ", 0), 0u) << report;
    EXPECT_NE(report.find("\nTAP 1: "), std::string::npos) << report;
  }
  std::remove(pattern);
}

}  // namespace
