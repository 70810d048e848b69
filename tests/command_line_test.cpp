// The one command-line style of the programs that take options: the reading
// of a command line (app/command_line.h), then each program run with the
// same kinds of command line.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/program_runner.h"

namespace {

using Args = std::vector<std::string>;

enum { KEY_XSVF = OPTION_KEY_FIRST, KEY_CHECK, KEY_CHAIN };
const std::vector<CommandOption> OPTIONS = {
    {"xsvf", true, KEY_XSVF}, {"output", true, 'o'}, {"check", false, KEY_CHECK}, {"chain", true, KEY_CHAIN}};

// What a command line reads as, in one line: each option as key=value, the
// operands in brackets, help and version, or the error.
std::string reading(const Args& words) {
  std::vector<const char*> argv = {"program"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), OPTIONS);
  if (!line.error.empty()) return "error: " + line.error;
  std::string text;
  for (const GivenOption& option : line.options) {
    const std::string key = option.key == 'o'         ? "o"
                            : option.key == KEY_XSVF  ? "xsvf"
                            : option.key == KEY_CHECK ? "check"
                                                      : "chain";
    text += key + "=" + option.value + " ";
  }
  for (const std::string& operand : line.operands) text += "[" + operand + "] ";
  if (line.help) text += "help ";
  if (line.version) text += "version ";
  return text;
}

TEST(CommandLine, ReadsEveryFormOfOptionAndOperand) {
  struct Case {
    Args words;
    std::string read;
  };
  const Case cases[] = {
      {{}, ""},
      {{"--xsvf", "full", "f.xsvf"}, "xsvf=full [f.xsvf] "},
      {{"--xsvf=full", "f.xsvf"}, "xsvf=full [f.xsvf] "},
      {{"f.xsvf", "--xsvf", "full"}, "xsvf=full [f.xsvf] "},
      {{"a", "--check", "b"}, "check= [a] [b] "},
      {{"--xsvf="}, "xsvf= "},
      {{"-o", "out", "-oout2"}, "o=out o=out2 "},
      {{"--output=out"}, "o=out "},
      {{"--ch", "--chain=x"}, "error: ambiguous option --ch (--check, --chain)"},
      {{"--che", "--chai", "x"}, "check= chain=x "},
      {{"--", "--check", "-o"}, "[--check] [-o] "},
      {{"--check", "--", "-"}, "check= [-] "},
      {{"-"}, "[-] "},
      {{"-h"}, "help "},
      {{"--he", "--vers"}, "help version "},
      {{"--bogus", "f"}, "error: unknown option --bogus"},
      {{"--bogus=1"}, "error: unknown option --bogus"},
      {{"-x"}, "error: unknown option -x"},
      {{"-hx"}, "error: unknown option -x"},
      {{"f", "--check", "-qx"}, "error: unknown option -q"},
      {{"--check=yes"}, "error: --check takes no value"},
      {{"--help=yes"}, "error: --help takes no value"},
      {{"f", "--xsvf"}, "error: --xsvf needs a value"},
      {{"--output"}, "error: --output needs a value"},
      {{"f", "-o"}, "error: -o needs a value"},
      // A value that looks like an option is still the value.
      {{"--xsvf", "--check"}, "xsvf=--check "},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.words) words += word + " ";
    EXPECT_EQ(reading(c.words), c.read) << words;
  }
}

// Each program with options, run with the same kinds of command line: help
// (tests/program_docs_test.cpp holds --version), and a wrong command line said in one line, then the usage
// lines its help starts with, with exit status 2.
struct Program {
  const char* name;
  std::string path;
};

const Program PROGRAMS[] = {
    {"selvor-sim", SELVOR_SIM_PATH},       {"selvor-inspect", SELVOR_INSPECT_PATH},
    {"selvor-svf", SELVOR_SVF_PATH},       {"xsvf-asm", SELVOR_ASM_PATH},
#ifdef SELVOR_DETECT_PATH
    {"selvor-detect", SELVOR_DETECT_PATH},
#endif
};

// The lines of a help text up to its first empty line.
std::string usage_of(const std::string& help) { return help.substr(0, help.find("\n\n") + 1); }

TEST(ProgramCommandLine, EveryProgramTakesTheSameStyle) {
  for (const Program& program : PROGRAMS) {
    SCOPED_TRACE(program.name);
    const ProgramRun help = run_program(program.path, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    const std::string usage = usage_of(help.out);
    EXPECT_EQ(usage.rfind(std::string("Usage: ") + program.name + " ", 0), 0u) << help.out;
    for (const Args& same : {Args{"-h"}, Args{"--he"}, Args{"--help", "--version"}, Args{"x", "--help"}}) {
      const ProgramRun r = run_program(program.path, same);
      EXPECT_EQ(r.exit_status, 0) << same[0];
      EXPECT_EQ(r.out, help.out) << same[0];
    }
    struct Wrong {
      Args words;
      std::string message;
    };
    for (const Wrong& wrong :
         {Wrong{{"--bogus", "f"}, "unknown option --bogus"}, Wrong{{"f", "-Q"}, "unknown option -Q"},
          Wrong{{"--version=2"}, "--version takes no value"}}) {
      const ProgramRun r = run_program(program.path, wrong.words);
      EXPECT_EQ(r.exit_status, 2) << wrong.message;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(program.name) + ": " + wrong.message + "\n" + usage + "Try '" +
                           program.name + " --help' for more information.\n");
    }
  }
}

}  // namespace
