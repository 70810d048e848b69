// selvor-detect run as a process: on the simulated adapter through
// selvor-sim --detect (chains read, chains that are none, a file's IDCODE
// check held against the chain, the adapter chosen and let go), and the real
// program, on libftdi1, for its command line and a machine without adapter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string SIM = SELVOR_SIM_PATH;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;
const std::string LISTING =
    "Library Version 3.02.16\n"
    "HC 2232H 0403 6010 8465 SLV00001A 'Dual RS232-HS A'\n"
    "HC 2232H 0403 6010 8466 SLV00001B 'Dual RS232-HS B'\n";
const std::string DEFAULT_CHAIN =
    "Chain from TDI to TDO: 2 devices\n"
    "  1: IDCODE 0x3a52c0d5, version 0x3, part 0xa52c, manufacturer 0x06a: JEP106 bank 1, code 0x6a\n"
    "  2: IDCODE 0x16e9b0a3, version 0x1, part 0x6e9b, manufacturer 0x051: JEP106 bank 1, code 0x51\n"
    "IR length: 14 bits in all\n";

std::string example(const std::string& name) { return EXAMPLES + "/" + name + ".xsvf"; }

// selvor-sim --detect: the simulator's options, then selvor-detect's arguments.
ProgramRun detect_on_sim(Args options, const Args& arguments = {}) {
  options.push_back("--detect");
  options.insert(options.end(), arguments.begin(), arguments.end());
  return run_program(SIM, options);
}

// A folder of the test's own for the files it writes.
class DetectProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(dir_, ""); }
  void TearDown() override {
    unsetenv("SELVOR_DEVICE");
    unsetenv("SELVOR_XSVF");
  }

  std::string assembled(const std::string& name, const std::string& text) {
    const XsvfAssembly assembly = assemble_xsvf(text);
    EXPECT_EQ(assembly.error, "");
    return folder_.write(name, assembly.bytes);
  }

  TemporaryFolder folder_{"selvor-detect"};
  const std::string& dir_ = folder_.path();
};

TEST_F(DetectProgram, ReadsTheDefaultTwoDeviceChain) {
  const ProgramRun r = detect_on_sim({});
  EXPECT_EQ(r.out, LISTING + DEFAULT_CHAIN);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST_F(DetectProgram, NamesKnownMakersAndBypassDevicesFromTdiToTdo) {
  const ProgramRun r = detect_on_sim(
      {"--tap", "ir=4", "--tap", "ir=6,idcode=0x0362d093@1", "--tap", "ir=4,idcode=0x4ba00477@0xe"});
  EXPECT_EQ(r.out, LISTING +
                       "Chain from TDI to TDO: 3 devices\n"
                       "  1: BYPASS (no IDCODE)\n"
                       "  2: IDCODE 0x0362d093, version 0x0, part 0x362d, manufacturer 0x049: Xilinx (AMD)\n"
                       "  3: IDCODE 0x4ba00477, version 0x4, part 0xba00, manufacturer 0x23b: ARM\n"
                       "IR length: 14 bits in all\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

// Chains that do not answer as chains: told in words on standard error,
// after the device lines, with exit status 1.
TEST_F(DetectProgram, TellsADeadChainInWords) {
  struct Dead {
    Args options;
    std::string err;
  };
  Args thirty_three;
  for (int i = 0; i < 33; ++i) thirty_three.insert(thirty_three.end(), {"--tap", "ir=2"});
  for (const Dead& d : {
           Dead{{"--stuck-tdo", "1"},
                "No device answers: TDO reads 1 all the time. Check the cable, the target's power and that "
                "TDO is wired.\n"},
           Dead{{"--stuck-tdo", "0"},
                "No device answers: TDO reads 0 all the time. Check the target's power and that TDO is not "
                "held low.\n"},
           Dead{
               thirty_three,
               "This is not a chain of at most 32 devices: the ones shifted in on TDI never come back out of "
               "TDO where a device's register would start. Check that TDI is wired, and the chain's "
               "length.\n"},
       }) {
    const ProgramRun r = detect_on_sim(d.options, {example("select_idcode")});
    EXPECT_EQ(r.out, LISTING) << d.err;
    EXPECT_EQ(r.err, d.err);
    EXPECT_EQ(r.exit_status, 1) << d.err;
  }
}

// The file's IDCODE check against the chain: the last line of standard
// output names both values.
TEST_F(DetectProgram, TellsWhetherADeviceMatchesTheFilesIdcodeCheck) {
  const std::string single = assembled("single.xsvf",
                                       "XSIR 8 10\n"
                                       "XSDRSIZE 32\n"
                                       "XTDOMASK ffffffff\n"
                                       "XSDRTDO 00000000 16e9b0a3\n"
                                       "XCOMPLETE\n");
  const std::string select = example("select_idcode");
  const std::string select_check =
      select +
      ": the IDCODE check at #5 (0x000011), bits 0 to 31 of a 33-bit XSDRTDO, expects 0x06e9b0a3 under "
      "mask 0x0fffffff: ";
  struct Check {
    const char* name;
    Args options;
    std::string file;
    std::string last_line;
    int exit_status;
  };
  for (const Check& c : {
           Check{"DefaultChain", {}, select, select_check + "device 2 matches with 0x16e9b0a3", 0},
           // The mask leaves the version out.
           Check{"OtherVersion",
                 {"--tap", "ir=6,idcode=0x3a52c0d5@9", "--tap", "ir=8,idcode=0x26e9b0a3@0x10"},
                 select,
                 select_check + "device 2 matches with 0x26e9b0a3",
                 0},
           Check{"OtherPart",
                 {"--tap", "ir=6,idcode=0x3a52c0d5@9", "--tap", "ir=8,idcode=0x16e9c0a3@0x10"},
                 select,
                 select_check + "no device matches (device 1 0x3a52c0d5, device 2 0x16e9c0a3)",
                 1},
           Check{"OnlyBypass",
                 {"--tap", "ir=6", "--tap", "ir=8"},
                 select,
                 select_check + "no device matches: no device of the chain has an IDCODE",
                 1},
           Check{"TwoAlike",
                 {"--tap", "ir=8,idcode=0x16e9b0a3@0x10", "--tap", "ir=8,idcode=0x16e9b0a3@0x10"},
                 single,
                 single + ": the IDCODE check at #4 (0x00000d) expects 0x16e9b0a3 under mask 0xffffffff: "
                          "devices 1, 2 match with 0x16e9b0a3, 0x16e9b0a3",
                 0},
           Check{"NoCheckInTheFile",
                 {},
                 example("idcode"),
                 example("idcode") +
                     ": no IDCODE check: no XSDRTDO that compares an IDCODE follows an XSIR or XSIR2",
                 1},
       }) {
    const ProgramRun r = detect_on_sim(c.options, {c.file});
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back(), c.last_line) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.exit_status, c.exit_status) << c.name;
  }
}

// The file is read in the profile that selvor would play it in: a check in a
// DR scan of 128 bits, which only the full profile plays, is found with
// --xsvf full or SELVOR_XSVF=full; a value that names no profile is refused
// as selvor refuses it, before the adapter is touched, and only when there is
// a file to read in it.
TEST_F(DetectProgram, ReadsTheFileInTheRunsProfile) {
  const std::string file =
      assembled("long.xsvf",
                "XSIR 14 3f10\n"
                "XSDRSIZE 128\n"
                "XTDOMASK 000000000000000000000001fffffffe\n"
                "XSDRTDO 00000000000000000000000000000000 0000000000000000000000002dd36146\n"
                "XCOMPLETE\n");
  const std::string check = file +
                            ": the IDCODE check at #4 (0x00001a), bits 1 to 32 of a 128-bit XSDRTDO, expects "
                            "0x16e9b0a3 under mask 0xffffffff: device 2 matches with 0x16e9b0a3";
  ProgramRun r = detect_on_sim({}, {file});
  EXPECT_EQ(lines_of(r.out).back(),
            file + ": no IDCODE check: no XSDRTDO that compares an IDCODE follows an XSIR or XSIR2");
  EXPECT_EQ(r.exit_status, 1);
  r = detect_on_sim({"--xsvf", "full"}, {file});
  EXPECT_EQ(r.out, LISTING + DEFAULT_CHAIN + check + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);

  setenv("SELVOR_XSVF", "full", 1);
  r = detect_on_sim({}, {file});
  EXPECT_EQ(lines_of(r.out).back(), check);
  EXPECT_EQ(r.exit_status, 0);
  setenv("SELVOR_XSVF", "ful", 1);
  r = detect_on_sim({}, {file});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "SELVOR_XSVF: \"ful\" is no XSVF profile; give seed or full\n");
  EXPECT_EQ(r.exit_status, 3);
  r = detect_on_sim({});
  EXPECT_EQ(r.out, LISTING + DEFAULT_CHAIN);
  EXPECT_EQ(r.exit_status, 0);
  unsetenv("SELVOR_XSVF");
}

// A file that cannot be read ends the program before the adapter is touched.
TEST_F(DetectProgram, AFileThatCannotBeReadEndsItBeforeTheAdapter) {
  fs::create_directory(dir_ + "/board");
  for (const auto& [path, reason] :
       {std::pair<std::string, std::string>{dir_ + "/missing.xsvf", "No such file or directory"},
        {dir_ + "/board", "Is a directory"}}) {
    const ProgramRun r = detect_on_sim({}, {path});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + ": " + reason + "\n");
    EXPECT_EQ(r.exit_status, 3);
  }
}

// No output of the run may be the file it reads: refused before the file
// is touched.
TEST_F(DetectProgram, AnOutputThatIsTheFileRefusesTheRun) {
  const std::string file = assembled("board.xsvf", "XSIR 8 10\nXCOMPLETE\n");
  const std::string before = read_file(file);
  const ProgramRun r = detect_on_sim({"--wire-log", file}, {file});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "selvor-sim: cannot write the wire log to " + file +
                       ": it is the same file as the XSVF file " + file + "\n");
  EXPECT_EQ(read_file(file), before);
}

// The adapter is chosen, failed and let go as selvor does it, and the chain
// is reset at both ends; the status pins show the running level and no verdict.
TEST_F(DetectProgram, UsesTheAdapterAsSelvorDoesAndSetsNoVerdict) {
  const std::string log = dir_ + "/wire.txt";
  const ProgramRun r = detect_on_sim({"--wire-log", log});
  EXPECT_EQ(r.exit_status, 0);
  const std::vector<std::string> lines = lines_of(read_file(log));
  std::vector<std::string> high_byte;
  for (const std::string& line : lines) {
    if (line.rfind("W 82 ", 0) == 0) high_byte.push_back(line);
  }
  EXPECT_EQ(high_byte, (std::vector<std::string>{"W 82 04 0c"}));
  const auto setup_end = std::find(lines.begin(), lines.end(), "W 85");
  ASSERT_NE(setup_end, lines.end());
  EXPECT_EQ(*(setup_end + 1), "W 4b 04 1f");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"W 4b 04 1f", "W 80 00 00", "FT_Close -> 0"}));

  struct Adapter {
    Args options;
    const char* device;
    std::string out;
    std::string err;
    int exit_status;
  };
  for (const Adapter& a : {
           Adapter{{"--no-devices"}, nullptr, "Library Version 3.02.16\n", "No FTDI devices detected.\n", 3},
           Adapter{{"--fail", "read:1:4"}, nullptr, LISTING, "FTDI Error 4: Cannot read TDI bytes\n", 3},
           Adapter{{}, "#3", LISTING, "No FTDI device matches SELVOR_DEVICE=#3.\n", 3},
           Adapter{{"--wire-log", log}, "SLV00001B", LISTING + DEFAULT_CHAIN, "", 0},
       }) {
    if (a.device != nullptr) setenv("SELVOR_DEVICE", a.device, 1);
    const ProgramRun run = detect_on_sim(a.options);
    unsetenv("SELVOR_DEVICE");
    EXPECT_EQ(run.out, a.out) << a.err;
    EXPECT_EQ(run.err, a.err);
    EXPECT_EQ(run.exit_status, a.exit_status) << a.err;
  }
  EXPECT_NE(read_file(log).find("FT_OpenEx 0x00002112 4 -> 0\n"), std::string::npos);
}

// An interruption during the first shift stops the reading once that shift
// is whole: the adapter is let go as selvor lets it go after one, and the
// process dies by the signal.
TEST_F(DetectProgram, AnInterruptionStopsItWithTheAdapterInStep) {
  const std::string log = dir_ + "/wire.txt";
  const ProgramRun r = detect_on_sim({"--wire-log", log, "--signal", "read:1:INT"});
  EXPECT_EQ(r.term_signal, SIGINT) << "exit status " << r.exit_status;
  EXPECT_EQ(r.out, LISTING);
  EXPECT_EQ(r.err, "Interrupted.\n");
  const std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_GE(lines.size(), 5u);
  // The data shift's exit bit and its reply, then the failure level, the
  // release and the close: no IR shift.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{"W 6b 00 81", "R 80", "W 82 08 0c", "W 80 00 00", "FT_Close -> 0"}));
}

TEST_F(DetectProgram, TheSimulatorRefusesARunsReportsWithDetect) {
  const ProgramRun r = run_program(SIM, {"--explain", "--detect"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("selvor-sim: --trace and --explain tell of a run; --detect plays none\nUsage:", 0),
            0u)
      << r.err;
}

#ifdef SELVOR_DETECT_PATH
const std::string DETECT = SELVOR_DETECT_PATH;

TEST(DetectCommandLine, HelpAndWrongCommandLines) {
  const ProgramRun help = run_program(DETECT, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: selvor-detect [FILE.xsvf]\n", 0), 0u) << help.out;
  const ProgramRun short_help = run_program(DETECT, {"-h"});
  EXPECT_EQ(short_help.out, help.out);
  EXPECT_EQ(short_help.exit_status, 0);

  struct Wrong {
    Args arguments;
    std::string what;
  };
  for (const Wrong& w :
       {Wrong{{"--bogus"}, "unknown option --bogus"}, Wrong{{"-x", "board.xsvf"}, "unknown option -x"},
        Wrong{{"--help=yes"}, "--help takes no value"}, Wrong{{"a.xsvf", "b.xsvf"}, "one file only"}}) {
    const ProgramRun r = run_program(DETECT, w.arguments);
    EXPECT_EQ(r.exit_status, 2) << w.what;
    EXPECT_EQ(r.out, "") << w.what;
    EXPECT_EQ(r.err,
              "selvor-detect: " + w.what +
                  "\nUsage: selvor-detect [FILE.xsvf]\nTry 'selvor-detect --help' for more information.\n");
  }
}

// `--` ends the options: what follows is the file, whatever it looks like.
TEST(DetectCommandLine, DoubleDashEndsTheOptions) {
  const ProgramRun r = run_program(DETECT, {"--", "--help"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "--help: No such file or directory\n");
}

TEST(DetectCommandLine, NoAdapterPrintsTheVersionThenSaysSo) {
  const ProgramRun r = run_program(DETECT, {});
  if (r.out.find('\n') != r.out.size() - 1) GTEST_SKIP() << "an FTDI adapter is attached:\n" << r.out;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Library Version [0-9A-F]+\\.[0-9]{2}\\.[0-9]{2}\n")))
      << r.out;
  EXPECT_EQ(r.err, "No FTDI devices detected.\n");
  EXPECT_EQ(r.exit_status, 3);
}
#endif

}  // namespace
