// selvor.exe run under Wine against the simulated FTD2XX.dll, next to
// selvor-sim run on Linux with the same options: standard output, standard
// error, exit status, wire log and report must be the same. Windows ends the
// lines of its text-mode console streams with CR LF; they are read as LF, and
// nothing else may differ. Each test runs for the 64-bit build and for the
// 32-bit one, whose calls into FTD2XX.dll take the library's calling
// convention and whose device records have 32-bit pointers; where the
// machine has no 32-bit Wine, the 32-bit runs skip and say why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/doc_sessions.h"
#include "tests/program_runner.h"
#include "tools/xsvf_text.h"

namespace {

using Args = std::vector<std::string>;

const std::string WINE = SELVOR_WINE;
const std::string WINE32 = SELVOR_WINE32;
const std::string RUN_DIR = SELVOR_WINDOWS_RUN_DIR;
const std::string SIM = SELVOR_SIM_PATH;
const std::string EXAMPLES = SELVOR_EXAMPLES_DIR;
// Vectors holding CR LF, a lone CR and Ctrl-Z: played as on Linux only when
// selvor.exe reads the file's bytes untranslated.
const std::string RAW_BYTES_FILE = SELVOR_RAW_BYTES_XSVF;

// Stand-ins in a case's options and arguments, replaced for each run: a
// report file of the run's own, and an XSVF file with Run-Test/Idle waits.
const std::string REPORT_FILE = "@report";
const std::string WAITS_FILE = "@waits";

// Without FTD2XX.dll, and with one of the other width, for each program.
std::string no_library(const std::string& program) {
  return "FTD2XX.dll cannot be loaded (Windows error 126): not found: install FTDI's D2XX driver, then run " +
         program + " again.\n";
}
std::string other_width_library(const std::string& program, const std::string& other_folder) {
  return "FTD2XX.dll cannot be loaded (Windows error 193): built for the other architecture: use the " +
         program + ".exe of the other folder (" + other_folder + ").\n";
}
const std::string NO_LIBRARY = no_library("selvor");
// The simulated DLL refuses to load on bad options: Windows's code for a DLL
// whose start-up failed, 1114, told in Windows's own words, which differ
// from one version of Windows or Wine to the next. run_windows puts this in
// place of those words where the line has them (refused_load_in_words).
const std::string LOAD_REFUSED = "FTD2XX.dll cannot be loaded (Windows error 1114): ";
const std::string SIM_DLL_REFUSED = LOAD_REFUSED + "(the words of Windows)\n";

// The text with every line of a refused load in Windows's words made
// SIM_DLL_REFUSED: a line of its own, words of Windows after the prefix,
// none of selvor's own hints.
std::string refused_load_in_words(const std::string& text) {
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    const std::string words = line.size() > LOAD_REFUSED.size() + 1 && line.back() == '\n'
                                  ? line.substr(LOAD_REFUSED.size(), line.size() - LOAD_REFUSED.size() - 1)
                                  : "";
    const bool in_words = line.rfind(LOAD_REFUSED, 0) == 0 && !words.empty() &&
                          words.find("install FTDI") == std::string::npos &&
                          words.find("other architecture") == std::string::npos;
    result += in_words ? SIM_DLL_REFUSED : line;
    start = end;
  }
  return result;
}
const std::string NO_OPERATION =
    "FTD2XX.dll has no FT_GetLibraryVersion: a newer FTDI D2XX driver is needed.\n";
const std::string SIM_DLL_PREFIX = "FTD2XX.dll (simulated adapter): ";

std::string example(const std::string& name) { return EXAMPLES + "/" + name + ".xsvf"; }

// Resets the chain and reads both IDCODEs with a 2.5 ms Run-Test/Idle wait
// after the scan, which the host sleeps as 3 ms. The wire logs agree only when
// selvor.exe sleeps through the DLL's host_sleep_ms, which logs "S 3".
const char WAITS_TEXT[] =
    "XREPEAT 0\n"
    "XRUNTEST 2500\n"
    "XSTATE 0\n"
    "XSTATE 1\n"
    "XSDRSIZE 64\n"
    "XTDOMASK ffffffffffffffff\n"
    "XSDRTDO 0000000000000000 3a52c0d516e9b0a3\n"
    "XCOMPLETE\n";

void write_xsvf(const std::string& path, const char* text) {
  const XsvfAssembly assembly = assemble_xsvf(text);
  ASSERT_EQ(assembly.error, "");
  ASSERT_TRUE(write_file(path, assembly.bytes));
}

// A wire log of the simulated FTD2XX.dll as selvor.exe's calls made it: the
// forwarder puts the send-immediate command (87) at the end of each write of
// a command that reads back (39, 3b, 6b as the player sends them), which the
// DLL logs as part of the write.
std::string without_forwarded_send_immediates(const std::string& log) {
  std::istringstream lines(log);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    std::string bytes = line.substr(0, arrow);
    const std::string rest = arrow == std::string::npos ? "" : line.substr(arrow);
    const bool reads_back = bytes.rfind("W 39", 0) == 0 || bytes.rfind("W 3b", 0) == 0 || bytes.rfind("W 6b", 0) == 0;
    if (reads_back && bytes.size() > 3 && bytes.compare(bytes.size() - 3, 3, " 87") == 0)
      bytes.resize(bytes.size() - 3);
    out += bytes + rest + "\n";
  }
  return out;
}

std::string lf_line_ends(const std::string& text) {
  std::string lf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  return lf;
}

// A file of its own for one run, removed afterwards.
class TemporaryFile {
 public:
  TemporaryFile() {
    char pattern[] = "/tmp/selvor-windows-XXXXXX";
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

// SELVOR_SIM_OPTIONS for the words of a command line: a word with a space in
// it is quoted.
std::string options_text(const Args& options) {
  std::string text;
  for (const std::string& word : options) {
    if (!text.empty()) text += ' ';
    text += word.find(' ') == std::string::npos ? word : "'" + word + "'";
  }
  return text;
}

// The two Windows builds, each run by its own Wine loader.
struct Architecture {
  const char* name;  // the build's folder: x86_64 or i686
  bool is_32_bit;
};
const Architecture ARCHITECTURES[] = {{"x86_64", false}, {"i686", true}};

const std::string& wine_for(const Architecture& arch) { return arch.is_32_bit ? WINE32 : WINE; }

// selvor.exe of the build, with the simulated FTD2XX.dll beside it or alone.
std::string selvor_exe(const Architecture& arch) {
  return RUN_DIR + "/" + arch.name + "/with-dll/selvor.exe";
}
std::string lone_selvor_exe(const Architecture& arch) {
  return RUN_DIR + "/" + arch.name + "/without-dll/selvor.exe";
}
std::string detect_exe(const Architecture& arch) {
  return RUN_DIR + "/" + arch.name + "/with-dll/selvor-detect.exe";
}

// selvor.exe under Wine in the test prefix, the simulated adapter set up by
// the options text. No display: Wine's console programs need none.
ProgramRun run_windows(const Architecture& arch, const std::string& exe, const std::string& options,
                       const Args& arguments) {
  setenv("WINEPREFIX", SELVOR_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SELVOR_SIM_OPTIONS", options.c_str(), 1);
  Args wine_arguments = {exe};
  wine_arguments.insert(wine_arguments.end(), arguments.begin(), arguments.end());
  ProgramRun run = run_program(wine_for(arch), wine_arguments);
  unsetenv("SELVOR_SIM_OPTIONS");
  run.out = lf_line_ends(run.out);
  run.err = refused_load_in_words(lf_line_ends(run.err));
  return run;
}

Args replaced(Args words, const std::string& stand_in, const std::string& path) {
  for (std::string& word : words) {
    if (word == stand_in) word = path;
  }
  return words;
}

// Why the 32-bit build cannot be run here, or "" when it can: a 32-bit
// program of Wine's own, its cmd.exe, must start and answer.
std::string why_32_bit_wine_cannot_run() {
  static const std::string reason = [] {
    if (WINE32.empty()) return std::string(SELVOR_WINE32_MISSING);
    setenv("WINEPREFIX", SELVOR_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const ProgramRun probe = run_program(WINE32, {"C:\\windows\\syswow64\\cmd.exe", "/c", "echo", "32-bit"});
    if (probe.exit_status == 0 && lf_line_ends(probe.out) == "32-bit\n") return std::string();
    return "32-bit Wine cannot run a 32-bit cmd.exe here (exit status " + std::to_string(probe.exit_status) +
           "): " + probe.out + probe.err;
  }();
  return reason;
}

// A test for one build; the 32-bit build's skip where no 32-bit Wine runs.
class WindowsBuild {
 protected:
  static void skip_unless_runnable(const Architecture& arch) {
    if (!arch.is_32_bit) return;
    const std::string reason = why_32_bit_wine_cannot_run();
    if (!reason.empty()) GTEST_SKIP() << "the 32-bit selvor.exe is not run: " << reason;
  }
};

struct Case {
  const char* name;
  Args options;    // the simulated adapter's: selvor-sim's options, SELVOR_SIM_OPTIONS for the DLL
  Args arguments;  // selvor's
  int exit_status;
  const char* device = nullptr;  // SELVOR_DEVICE for both runs, or unset
  // An interrupted run: selvor-sim dies by this signal on Linux, where
  // selvor.exe exits with exit_status.
  int linux_signal = 0;
  // Another variable for both runs, as NAME=VALUE, or none.
  const char* setting = nullptr;
};

std::vector<Case> cases() {
  const std::string idcode = example("idcode");
  return {
      {"NoArgument", {}, {}, 3},
      {"TwoArguments", {}, {"a.xsvf", "b.xsvf"}, 3},
      {"MissingFile", {}, {"/nonexistent/board.xsvf"}, 3},
      {"NoDevice", {"--no-devices"}, {idcode}, 3},
      {"DeviceHeldElsewhere",
       {"--device", "flags=3,type=6,id=0x04036010,loc=0x2111,serial=X,desc=Held"},
       {idcode},
       3},
      {"DeviceTextWithSpaces",
       {"--device", "flags=2,type=7,id=0x04036011,loc=0x21,serial=B2,desc=Quad, RS232-HS A"},
       {idcode},
       0},
      {"Idcode", {"--report", "-"}, {idcode}, 0},
      {"UserRegister", {"--report", "-"}, {example("user_register")}, 0},
      {"JoinedShift", {"--report", "-"}, {example("joined_shift")}, 0},
      {"IncrementFill", {"--report", "-"}, {example("increment_fill")}, 0},
      {"WrongIdcode", {"--report", "-"}, {example("wrong_idcode")}, 0},
      {"TextModeBytesInVectors", {"--report", "-"}, {RAW_BYTES_FILE}, 0},
      {"RunTestWaits", {"--report", REPORT_FILE}, {WAITS_FILE}, 0},
      {"SetUpStepFailing", {"--fail", "set-latency:1:4"}, {idcode}, 3},
      {"ReadFailingMidRun", {"--fail", "read:1:4", "--report", REPORT_FILE}, {idcode}, 3},
      {"ShortReadMidRun", {"--short", "read:1:3"}, {idcode}, 3},
      {"Unplugged", {"--unplug-after", "9", "--report", REPORT_FILE}, {idcode}, 3},
      {"DeviceChosenBySerialNumber", {"--report", "-"}, {idcode}, 0, "SLV00001B"},
      {"DeviceChosenByLocation", {}, {idcode}, 0, "0x2112"},
      {"DeviceChosenByLocationAsListed", {}, {idcode}, 0, "8466"},
      {"NoDeviceMatches", {}, {idcode}, 3, "#3"},
      {"TwoDevicesMatch",
       {"--device", "flags=2,type=8,id=0x04036014,loc=0x2111,serial=CLONE,desc=Single RS232-HS", "--device",
        "flags=2,type=8,id=0x04036014,loc=0x2112,serial=CLONE,desc=Single RS232-HS"},
       {idcode},
       3,
       "CLONE"},
      // Interruptions, sent by the simulated FTD2XX.dll as console events.
      {"InterruptedDuringTheSetUp", {"--signal", "write:2:INT"}, {idcode}, 3, nullptr, SIGINT},
      {"InterruptedMidRun", {"--signal", "write:5:TERM"}, {idcode}, 3, nullptr, SIGTERM},
      {"InterruptedDuringARunTestSleep", {"--signal", "sleep:1:INT"}, {WAITS_FILE}, 3, nullptr, SIGINT},
      {"InterruptedThenTheReadFails",
       {"--signal", "read:1:TERM", "--fail", "read:1:4"},
       {idcode},
       3,
       nullptr,
       SIGTERM},
      {"ErrorStatusAfterError", {}, {example("wrong_idcode")}, 7, nullptr, 0, "SELVOR_ERROR_STATUS=7"},
      {"ErrorStatusAfterSuccess", {}, {idcode}, 0, nullptr, 0, "SELVOR_ERROR_STATUS=7"},
      {"ErrorStatusRefused", {}, {idcode}, 3, nullptr, 0, "SELVOR_ERROR_STATUS=126"},
      {"ProgressRefused", {}, {idcode}, 3, nullptr, 0, "SELVOR_PROGRESS=yes"},
      {"ProgressOff", {}, {idcode}, 0, nullptr, 0, "SELVOR_PROGRESS=0"},
  };
}

// A case shows as its name in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Architecture& arch, std::ostream* os) { *os << arch.name; }

class WindowsLikeLinux : public WindowsBuild,
                         public ::testing::TestWithParam<std::tuple<Architecture, Case>> {
 protected:
  void SetUp() override {
    skip_unless_runnable(std::get<0>(GetParam()));
    if (const char* setting = std::get<1>(GetParam()).setting) {
      const std::string text = setting;
      variable_ = text.substr(0, text.find('='));
      setenv(variable_.c_str(), text.substr(text.find('=') + 1).c_str(), 1);
    }
  }
  void TearDown() override {
    unsetenv("SELVOR_DEVICE");
    if (!variable_.empty()) unsetenv(variable_.c_str());
  }

 private:
  std::string variable_;
};

TEST_P(WindowsLikeLinux, SameOutputStatusWireLogAndReport) {
  const Architecture& arch = std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  if (c.device != nullptr) setenv("SELVOR_DEVICE", c.device, 1);
  TemporaryFile waits;
  ASSERT_NO_FATAL_FAILURE(write_xsvf(waits.path(), WAITS_TEXT));
  const Args arguments = replaced(c.arguments, WAITS_FILE, waits.path());

  TemporaryFile linux_log, linux_report, windows_log, windows_report;
  Args linux_command = replaced(c.options, REPORT_FILE, linux_report.path());
  linux_command.insert(linux_command.begin(), {"--wire-log", linux_log.path()});
  linux_command.insert(linux_command.end(), arguments.begin(), arguments.end());
  Args windows_options = replaced(c.options, REPORT_FILE, windows_report.path());
  windows_options.insert(windows_options.begin(), {"--wire-log", windows_log.path()});

  const ProgramRun on_linux = run_program(SIM, linux_command);
  const ProgramRun on_windows = run_windows(arch, selvor_exe(arch), options_text(windows_options), arguments);

  if (c.linux_signal != 0) {
    EXPECT_EQ(on_linux.term_signal, c.linux_signal);
  } else {
    EXPECT_EQ(on_linux.exit_status, c.exit_status);
  }
  EXPECT_EQ(on_windows.exit_status, c.exit_status);
  EXPECT_EQ(on_windows.out, on_linux.out);
  EXPECT_EQ(on_windows.err, on_linux.err);
  EXPECT_EQ(without_forwarded_send_immediates(read_file(windows_log.path())), read_file(linux_log.path()));
  EXPECT_EQ(read_file(windows_report.path()), read_file(linux_report.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsLikeLinux,
                         ::testing::Combine(::testing::ValuesIn(ARCHITECTURES), ::testing::ValuesIn(cases())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// selvor-detect.exe beside the simulated FTD2XX.dll, next to selvor-sim
// --detect on Linux with the same options; a wrong command line next to the
// Linux selvor-detect.
std::vector<Case> detect_cases() {
  const std::string select = example("select_idcode");
  return {
      {"DetectDefaultChain", {}, {}, 0},
      {"DetectThreeTaps",
       {"--tap", "ir=4", "--tap", "ir=6,idcode=0x0362d093@1", "--tap", "ir=4,idcode=0x4ba00477@0xe"},
       {},
       0},
      {"DetectStuckHigh", {"--stuck-tdo", "1"}, {}, 1},
      {"DetectStuckLow", {"--stuck-tdo", "0"}, {}, 1},
      {"DetectFileMatches", {"--report", "-"}, {select}, 0},
      {"DetectFileDoesNotMatch", {"--tap", "ir=8,idcode=0x16e9c0a3@0x10"}, {select}, 1},
      {"DetectMissingFile", {}, {"/nonexistent/board.xsvf"}, 3},
      {"DetectNoDevice", {"--no-devices"}, {}, 3},
      {"DetectReadFailing", {"--fail", "read:1:4"}, {}, 3},
      {"DetectDeviceChosen", {}, {}, 0, "SLV00001B"},
  };
}

class DetectLikeLinux : public WindowsBuild, public ::testing::TestWithParam<std::tuple<Architecture, Case>> {
 protected:
  void SetUp() override { skip_unless_runnable(std::get<0>(GetParam())); }
  void TearDown() override { unsetenv("SELVOR_DEVICE"); }
};

TEST_P(DetectLikeLinux, SameOutputStatusAndWireLog) {
  const Architecture& arch = std::get<0>(GetParam());
  const Case& c = std::get<1>(GetParam());
  if (c.device != nullptr) setenv("SELVOR_DEVICE", c.device, 1);
  TemporaryFile linux_log, windows_log;
  Args linux_command = {"--wire-log", linux_log.path()};
  linux_command.insert(linux_command.end(), c.options.begin(), c.options.end());
  linux_command.push_back("--detect");
  linux_command.insert(linux_command.end(), c.arguments.begin(), c.arguments.end());
  Args windows_options = {"--wire-log", windows_log.path()};
  windows_options.insert(windows_options.end(), c.options.begin(), c.options.end());

  const ProgramRun on_linux = run_program(SIM, linux_command);
  const ProgramRun on_windows =
      run_windows(arch, detect_exe(arch), options_text(windows_options), c.arguments);

  EXPECT_EQ(on_linux.exit_status, c.exit_status);
  EXPECT_EQ(on_windows.exit_status, c.exit_status);
  EXPECT_EQ(on_windows.out, on_linux.out);
  EXPECT_EQ(on_windows.err, on_linux.err);
  EXPECT_EQ(without_forwarded_send_immediates(read_file(windows_log.path())), read_file(linux_log.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectLikeLinux,
                         ::testing::Combine(::testing::ValuesIn(ARCHITECTURES),
                                            ::testing::ValuesIn(detect_cases())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

class WindowsProgram : public WindowsBuild, public ::testing::TestWithParam<Architecture> {
 protected:
  void SetUp() override { skip_unless_runnable(GetParam()); }
};

// Without FTD2XX.dll the command line and the file are still checked first, as
// on Linux; the first call to the library ends the run with a message that
// names the program to run again.
TEST_P(WindowsProgram, WithoutTheLibrarySaysTheDriverIsNeeded) {
  const Architecture& arch = GetParam();
  struct Expected {
    std::string exe;
    Args arguments;
    std::string err;
  };
  const std::string lone_detect = RUN_DIR + "/" + arch.name + "/without-dll/selvor-detect.exe";
  for (const Expected& e : {Expected{lone_selvor_exe(arch), {}, "Usage: selvor <file.xsfv>"},
                            Expected{lone_selvor_exe(arch),
                                     {"/nonexistent/board.xsvf"},
                                     "/nonexistent/board.xsvf: No such file or directory\n"},
                            Expected{lone_selvor_exe(arch), {example("idcode")}, NO_LIBRARY},
                            Expected{lone_detect, {}, no_library("selvor-detect")}}) {
    const ProgramRun r = run_windows(arch, e.exe, "", e.arguments);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e.err);
  }
}

// An FTD2XX.dll of the other width beside the program (the simulated one of
// the other build): the message names the other folder of the release.
TEST_P(WindowsProgram, ALibraryOfTheOtherWidthNamesTheOtherFolder) {
  namespace fs = std::filesystem;
  const Architecture& arch = GetParam();
  const Architecture& other = ARCHITECTURES[arch.is_32_bit ? 0 : 1];
  const fs::path folder = fs::path(RUN_DIR) / arch.name / "other-width-dll";
  fs::create_directories(folder);
  for (const char* program : {"selvor", "selvor-detect"}) {
    fs::copy_file(fs::path(RUN_DIR) / arch.name / "without-dll" / (std::string(program) + ".exe"),
                  folder / (std::string(program) + ".exe"), fs::copy_options::overwrite_existing);
  }
  fs::copy_file(fs::path(RUN_DIR) / other.name / "with-dll" / "FTD2XX.dll", folder / "FTD2XX.dll",
                fs::copy_options::overwrite_existing);
  const ProgramRun selvor = run_windows(arch, (folder / "selvor.exe").string(), "", {example("idcode")});
  EXPECT_EQ(selvor.exit_status, 3);
  EXPECT_EQ(selvor.out, "");
  EXPECT_EQ(selvor.err, other_width_library("selvor", other.name));
  const ProgramRun detect = run_windows(arch, (folder / "selvor-detect.exe").string(), "", {});
  EXPECT_EQ(detect.exit_status, 3);
  EXPECT_EQ(detect.err, other_width_library("selvor-detect", other.name));
}

// Each program's command line, parsed by MinGW's getopt_long, reads as the
// Linux program's, parsed by glibc's.
TEST_P(WindowsProgram, CommandLinesAsOnLinux) {
  const Architecture& arch = GetParam();
  struct Program {
    const char* name;
    std::string linux_path;
  };
  std::vector<Program> programs = {{"selvor-sim", SIM},
                                   {"selvor-inspect", SELVOR_INSPECT_PATH},
                                   {"selvor-svf", SELVOR_SVF_PATH},
                                   {"xsvf-asm", SELVOR_ASM_PATH}};
#ifdef SELVOR_DETECT_PATH
  programs.push_back({"selvor-detect", SELVOR_DETECT_PATH});
#endif
  for (const Program& program : programs) {
    const std::string exe = RUN_DIR + "/" + arch.name + "/with-dll/" + program.name + ".exe";
    for (const Args& arguments :
         {Args{"--help"}, Args{"-h"}, Args{"--version"}, Args{"--bogus"}, Args{"-x", "board.xsvf"},
          Args{"--help=1"}, Args{"--vers"}, Args{"/nonexistent/a", "--xsvf"}, Args{"--", "--help"}}) {
      SCOPED_TRACE(std::string(program.name) + " " + arguments[0]);
      const ProgramRun on_linux = run_program(program.linux_path, arguments);
      const ProgramRun on_windows = run_windows(arch, exe, "", arguments);
      EXPECT_EQ(on_windows.exit_status, on_linux.exit_status);
      EXPECT_EQ(on_windows.out, on_linux.out);
      EXPECT_EQ(on_windows.err, on_linux.err);
    }
  }
}

// Any other DLL of that name: one of Windows's own (of the build's own
// width), which has none of the operations.
TEST_P(WindowsProgram, LibraryWithoutTheOperationsIsNamedAndRefused) {
  namespace fs = std::filesystem;
  const Architecture& arch = GetParam();
  const fs::path folder = fs::path(RUN_DIR) / arch.name / "other-dll";
  const char* const system_dir = arch.is_32_bit ? "syswow64" : "system32";
  fs::create_directories(folder);
  fs::copy_file(lone_selvor_exe(arch), folder / "selvor.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(SELVOR_WINE_PREFIX) / "drive_c/windows" / system_dir / "version.dll",
                folder / "FTD2XX.dll", fs::copy_options::overwrite_existing);
  const ProgramRun r = run_windows(arch, (folder / "selvor.exe").string(), "", {example("idcode")});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, NO_OPERATION);
}

TEST_P(WindowsProgram, BadSimulatorOptionsRefuseTheLoad) {
  const Architecture& arch = GetParam();
  struct Expected {
    std::string options;
    std::string first_line;
  };
  for (const Expected& e :
       {Expected{"--bogus", "SELVOR_SIM_OPTIONS: unknown option --bogus"},
        Expected{"--device 'flags=2,desc=open", "SELVOR_SIM_OPTIONS: a quote is left open"},
        Expected{"--no-devices board.xsvf",
                 "SELVOR_SIM_OPTIONS: 'board.xsvf' is not an option; the file is selvor's argument"},
        Expected{"--wire-log /nonexistent/wire.txt", "cannot write the wire log to /nonexistent/wire.txt"},
        Expected{"--explain",
                 "SELVOR_SIM_OPTIONS: --trace and --explain are selvor-sim's own; "
                 "SELVOR_TRACE=FILE gives selvor.exe its trace"},
        Expected{"--detect",
                 "SELVOR_SIM_OPTIONS: --detect is selvor-sim's own; selvor-detect.exe reads the chain"},
        Expected{"--version",
                 "SELVOR_SIM_OPTIONS: --version is selvor-sim's own; --library-version sets the version the "
                 "adapter reports"},
        Expected{"--replay wire.txt",
                 "SELVOR_SIM_OPTIONS: --replay is selvor-sim's own; the simulated adapter does not replay"},
        Expected{"--fail=read", "SELVOR_SIM_OPTIONS: --fail: give it as OPERATION:N:STATUS"},
        Expected{"--wire", "SELVOR_SIM_OPTIONS: --wire-log needs a value"},
        Expected{"--report /nonexistent/report.txt", "cannot write the report to /nonexistent/report.txt"},
        Expected{
            "--sleep-clock",
            "SELVOR_SIM_OPTIONS: --sleep-clock is selvor-sim's own; selvor.exe's progress line keeps the "
            "host's time"},
        Expected{
            "--signal sleep:1:HUP",
            "SELVOR_SIM_OPTIONS: --signal HUP: a closed console cannot be sent; give INT (Ctrl-C) or TERM "
            "(Ctrl-Break)"}}) {
    const ProgramRun r = run_windows(arch, selvor_exe(arch), e.options, {example("idcode")});
    EXPECT_EQ(r.exit_status, 3) << e.options;
    EXPECT_EQ(r.out, "") << e.options;
    EXPECT_EQ(r.err, SIM_DLL_PREFIX + e.first_line + "\n" + SIM_DLL_REFUSED) << e.options;
  }
}

// selvor.exe's own wire log (SELVOR_WIRE_LOG) of the calls it forwards to
// FTD2XX.dll has the lines of the simulated DLL's log of the calls it answers,
// but for the send-immediate commands the forwarder adds, and of selvor-sim's
// on Linux; its trace (SELVOR_TRACE) is selvor-sim's.
TEST_P(WindowsProgram, WireLogAndTraceAsOnLinux) {
  const Architecture& arch = GetParam();
  TemporaryFile waits;
  ASSERT_NO_FATAL_FAILURE(write_xsvf(waits.path(), WAITS_TEXT));
  struct Run {
    Args options;
    std::string file;
  };
  for (const Run& run : {Run{{}, example("joined_shift")}, Run{{}, example("wrong_idcode")},
                         Run{{}, waits.path()}, Run{{"--fail", "read:1:4"}, example("idcode")}}) {
    SCOPED_TRACE(run.file + " " + options_text(run.options));
    TemporaryFile linux_log, linux_trace, dll_log, exe_log, exe_trace;
    Args linux_command = {"--wire-log", linux_log.path(), "--trace", linux_trace.path()};
    linux_command.insert(linux_command.end(), run.options.begin(), run.options.end());
    linux_command.push_back(run.file);
    const ProgramRun on_linux = run_program(SIM, linux_command);

    Args dll_options = {"--wire-log", dll_log.path()};
    dll_options.insert(dll_options.end(), run.options.begin(), run.options.end());
    setenv("SELVOR_WIRE_LOG", exe_log.path().c_str(), 1);
    setenv("SELVOR_TRACE", exe_trace.path().c_str(), 1);
    const ProgramRun on_windows = run_windows(arch, selvor_exe(arch), options_text(dll_options), {run.file});
    unsetenv("SELVOR_WIRE_LOG");
    unsetenv("SELVOR_TRACE");

    EXPECT_EQ(on_windows.exit_status, on_linux.exit_status);
    EXPECT_EQ(on_windows.out, on_linux.out);
    EXPECT_EQ(on_windows.err, on_linux.err);
    EXPECT_NE(read_file(dll_log.path()), "");
    EXPECT_EQ(read_file(exe_log.path()), without_forwarded_send_immediates(read_file(dll_log.path())));
    EXPECT_EQ(read_file(exe_log.path()), read_file(linux_log.path()));
    EXPECT_NE(read_file(linux_trace.path()), "");
    EXPECT_EQ(read_file(exe_trace.path()), read_file(linux_trace.path()));
  }
}

// The forwarder's send-immediate, in the simulated DLL's transfer log: each
// read's reply goes at once, as a chip sends the replies a 0x87 follows,
// and with SELVOR_SEND_IMMEDIATE=0 none does, each waiting for the latency
// timer. Either way the chip takes selvor-sim's bytes, 87 apart, and hands
// over the same replies.
TEST_P(WindowsProgram, SendImmediateRidesInTheCommandsOwnWrite) {
  const Architecture& arch = GetParam();
  for (const char* name : {"idcode", "joined_shift"}) {
    TemporaryFile linux_transfers;
    const ProgramRun on_linux = run_program(SIM, {"--transfer-log", linux_transfers.path(), example(name)});
    ASSERT_EQ(on_linux.exit_status, 0);
    const std::string expected = read_file(linux_transfers.path());
    ASSERT_NE(expected.find("IN "), std::string::npos);
    for (const bool send_immediate : {true, false}) {
      SCOPED_TRACE(std::string(name) + (send_immediate ? "" : " without send-immediate"));
      TemporaryFile transfers;
      if (!send_immediate) setenv("SELVOR_SEND_IMMEDIATE", "0", 1);
      const ProgramRun on_windows =
          run_windows(arch, selvor_exe(arch), "--transfer-log " + transfers.path(), {example(name)});
      unsetenv("SELVOR_SEND_IMMEDIATE");
      EXPECT_EQ(on_windows.exit_status, 0);
      EXPECT_EQ(on_windows.out, on_linux.out);
      std::istringstream lines(read_file(transfers.path()));
      std::string played;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("IN", 0) == 0) {
          const std::string reason = send_immediate ? " send-immediate" : " latency-timer";
          ASSERT_GT(line.size(), reason.size());
          EXPECT_EQ(line.substr(line.size() - reason.size()), reason) << line;
          line = line.substr(0, line.size() - reason.size()) + " latency-timer";
        }
        played += line + "\n";
      }
      std::string as_written;
      std::istringstream out_lines(played);
      for (std::string line; std::getline(out_lines, line);) {
        if (line.rfind("OUT 39", 0) == 0 || line.rfind("OUT 3b", 0) == 0 || line.rfind("OUT 6b", 0) == 0) {
          EXPECT_EQ(send_immediate, line.size() > 3 && line.compare(line.size() - 3, 3, " 87") == 0) << line;
          if (send_immediate) line.resize(line.size() - 3);
        }
        as_written += line + "\n";
      }
      EXPECT_EQ(as_written, expected);
    }
  }
}

// A wire log or trace that selvor.exe cannot write: one line, exit status 3.
TEST_P(WindowsProgram, UnwritableWireLogOrTraceEndsTheRun) {
  const Architecture& arch = GetParam();
  struct Expected {
    const char* variable;
    std::string err;
  };
  for (const Expected& e :
       {Expected{"SELVOR_WIRE_LOG",
                 "Cannot write the wire log to /nonexistent/out.txt (SELVOR_WIRE_LOG): No such file or "
                 "directory\n"},
        Expected{"SELVOR_TRACE",
                 "Cannot write the trace to /nonexistent/out.txt: No such file or directory\n"}}) {
    setenv(e.variable, "/nonexistent/out.txt", 1);
    const ProgramRun r = run_windows(arch, selvor_exe(arch), "", {example("idcode")});
    unsetenv(e.variable);
    EXPECT_EQ(r.exit_status, 3) << e.variable;
    EXPECT_EQ(r.out, "") << e.variable;
    EXPECT_EQ(r.err, e.err) << e.variable;
  }
}

// An output of selvor.exe or of the simulated FTD2XX.dll that is the XSVF
// file, by another name too, or another output of the run is refused with
// one line naming both, exit status 3; the XSVF file and an earlier output
// stay as they were. (The DLL checks its outputs when it is loaded, at the
// first D2XX call, once selvor.exe's own are open.)
TEST_P(WindowsProgram, AnOutputThatIsTheFileOrAnotherOutputIsRefusedUntouched) {
  namespace fs = std::filesystem;
  const Architecture& arch = GetParam();
  const TemporaryFolder place("selvor-windows-files");
  ASSERT_NE(place.path(), "");
  const std::string& dir = place.path();
  const std::string board = dir + "/board.xsvf";
  const std::string hard = dir + "/hard.xsvf";
  const std::string old = dir + "/old.txt";
  const std::string fresh = dir + "/new.txt";
  fs::copy_file(example("idcode"), board);
  fs::create_hard_link(board, hard);
  write_file(old, "an earlier output\n");
  const struct {
    const char* variable;  // of selvor.exe, set to `value`, or none
    std::string value;
    std::string options;  // SELVOR_SIM_OPTIONS
    std::string err;
  } cases[] = {
      {"SELVOR_TRACE", hard, "",
       "Cannot write the trace to " + hard + ": it is the same file as the XSVF file " + board + "\n"},
      {"SELVOR_WIRE_LOG", board, "",
       "Cannot write the wire log to " + board + " (SELVOR_WIRE_LOG): it is the same file as the XSVF file " +
           board + "\n"},
      {nullptr, "", "--wire-log " + hard,
       SIM_DLL_PREFIX + "cannot write the wire log to " + hard + ": it is the same file as the XSVF file " +
           board + "\n" + SIM_DLL_REFUSED},
      {nullptr, "", "--wire-log " + old + " --report " + old,
       SIM_DLL_PREFIX + "cannot write the report to " + old + ": it is the same file as the wire log " + old +
           "\n" + SIM_DLL_REFUSED},
      {"SELVOR_WIRE_LOG", fresh, "--report " + fresh,
       SIM_DLL_PREFIX + "cannot write the report to " + fresh +
           ": it is the same file as selvor.exe's wire log " + fresh + "\n" + SIM_DLL_REFUSED},
  };
  for (const auto& c : cases) {
    if (c.variable != nullptr) setenv(c.variable, c.value.c_str(), 1);
    const ProgramRun r = run_windows(arch, selvor_exe(arch), c.options, {board});
    if (c.variable != nullptr) unsetenv(c.variable);
    EXPECT_EQ(r.exit_status, 3) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(board), read_file(example("idcode")));
    EXPECT_EQ(read_file(old), "an earlier output\n");
  }
}

// On a full disk (/dev/full) selvor.exe's trace and wire log and the DLL's
// wire log and report lose their lines; the run ends as it would, and then
// one line for each names the file and the reason.
TEST_P(WindowsProgram, OutputsThatLoseLinesAreNamedAtTheEnd) {
  const Architecture& arch = GetParam();
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const ProgramRun plain = run_windows(arch, selvor_exe(arch), "", {example("wrong_idcode")});
  setenv("SELVOR_TRACE", "/dev/full", 1);
  setenv("SELVOR_WIRE_LOG", "/dev/full", 1);
  const ProgramRun full = run_windows(arch, selvor_exe(arch), "--wire-log /dev/full --report /dev/full",
                                      {example("wrong_idcode")});
  unsetenv("SELVOR_TRACE");
  unsetenv("SELVOR_WIRE_LOG");
  const std::string reason = "No space left on device";
  EXPECT_EQ(full.exit_status, plain.exit_status);
  EXPECT_EQ(full.out, plain.out);
  EXPECT_EQ(full.err, plain.err + "Cannot write the whole trace to /dev/full: " + reason +
                          "\nCannot write the whole wire log to /dev/full (SELVOR_WIRE_LOG): " + reason +
                          "\n" + SIM_DLL_PREFIX + "cannot write the whole wire log to /dev/full: " + reason +
                          "\n" + SIM_DLL_PREFIX + "cannot write the whole report to /dev/full: " + reason +
                          "\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsProgram, ::testing::ValuesIn(ARCHITECTURES),
                         [](const auto& info) { return std::string(info.param.name); });

// The sessions that the Windows release's README.txt shows (each command
// after "> ", indented, its output under it) run as shown: each in the
// unpacked zip's x86_64 folder, under cmd.exe, as one batch file, with
// board.xsvf the release's examples\select_idcode.xsvf and, beside the
// programs, the FTD2XX.dll that the session needs.
enum class Library { NONE, SIMULATED, OTHER_WIDTH };
struct ReadmeSession {
  const char* command;       // the session's first command
  const char* output_start;  // the start of its first line of output
  Library library;
};
const ReadmeSession README_SESSIONS[] = {
    {"selvor board.xsvf", "FTD2XX.dll cannot be loaded (Windows error 126)", Library::NONE},
    {"selvor board.xsvf", "FTD2XX.dll cannot be loaded (Windows error 193)", Library::OTHER_WIDTH},
    {"selvor board.xsvf", "Library Version", Library::SIMULATED},
    {"selvor-sim ..\\examples\\idcode.xsvf", "Library Version", Library::NONE},
    {"selvor-sim ..\\examples\\wrong_idcode.xsvf", "Library Version", Library::NONE},
    {"selvor-detect board.xsvf", "Library Version", Library::SIMULATED},
    {"selvor-inspect --check board.xsvf", "verdict: ", Library::NONE},
};

TEST(WindowsRelease, TheReadmesSessionsRunAsShown) {
  namespace fs = std::filesystem;
  const TemporaryFolder place("selvor-windows-release");
  ASSERT_NE(place.path(), "");
  const fs::path dir = place.path();
  const ProgramRun unpacked = run_program("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -E tar xf \"$2\"",
                                                      dir.string(), SELVOR_CMAKE, SELVOR_WINDOWS_ZIP});
  ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
  const fs::path release = dir / SELVOR_WINDOWS_ZIP_FOLDER;
  const fs::path folder = release / "x86_64";
  fs::copy_file(release / "examples" / "select_idcode.xsvf", folder / "board.xsvf");

  const std::vector<DocSession> sessions =
      indented_sessions(lf_line_ends(read_file((release / "README.txt").string())), "> ", '^');
  EXPECT_GE(sessions.size(), std::size(README_SESSIONS));
  std::vector<bool> run(std::size(README_SESSIONS), false);
  for (const DocSession& session : sessions) {
    const std::string first_output = session[0].output.substr(0, session[0].output.find('\n'));
    SCOPED_TRACE(session[0].command + " -> " + first_output);
    const ReadmeSession* setup = nullptr;
    for (size_t i = 0; i < std::size(README_SESSIONS); ++i) {
      if (session[0].command == README_SESSIONS[i].command &&
          first_output.rfind(README_SESSIONS[i].output_start, 0) == 0) {
        setup = &README_SESSIONS[i];
        run[i] = true;
      }
    }
    ASSERT_NE(setup, nullptr) << "README.txt shows a session that no case of this test runs";
    fs::remove(folder / "FTD2XX.dll");
    if (setup->library == Library::SIMULATED)
      fs::copy_file(fs::path(RUN_DIR) / "x86_64" / "with-dll" / "FTD2XX.dll", folder / "FTD2XX.dll");
    if (setup->library == Library::OTHER_WIDTH)
      fs::copy_file(fs::path(RUN_DIR) / "i686" / "with-dll" / "FTD2XX.dll", folder / "FTD2XX.dll");
    std::string batch = "@echo off\r\n";
    std::string output;
    for (const SessionStep& step : session) {
      batch += step.command + "\r\n";
      output += step.output;
    }
    std::ofstream(folder / "session.cmd", std::ios::binary) << batch;

    setenv("WINEPREFIX", SELVOR_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const ProgramRun r = run_program_in_one_stream(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" cmd /c session.cmd", folder.string(), WINE});
    EXPECT_EQ(lf_line_ends(r.out), output);
  }
  for (size_t i = 0; i < run.size(); ++i)
    EXPECT_TRUE(run[i]) << "README.txt no longer shows " << README_SESSIONS[i].command << " -> "
                        << README_SESSIONS[i].output_start;
}

}  // namespace
