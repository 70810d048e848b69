// The command line of every program that takes options (selvor-sim,
// selvor-inspect, selvor-svf, selvor-detect, xsvf-asm), read by
// getopt_long, which glibc and MinGW both provide, in one style: --help
// (-h) and --version everywhere, --name=value as well as --name value,
// options before or after the files, -- ending the options, and a wrong
// command line said in one line, followed by the usage, with exit status 2.
// selvor itself takes no option: its one argument is the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

// An option a program takes: its long name (without "--"), whether it takes
// a value, and the key it is reported by: its short form's letter where it
// has one, otherwise a number from OPTION_KEY_FIRST up.
struct CommandOption {
  const char* name;
  bool takes_value;
  int key;
};

// The keys of the two options that every program takes; parse_command_line
// reports them in CommandLine::help and CommandLine::version.
constexpr int OPTION_KEY_HELP = 'h';
constexpr int OPTION_KEY_VERSION = 256;
constexpr int OPTION_KEY_FIRST = 257;

struct GivenOption {
  int key;
  std::string value;  // empty for an option without a value
};

struct CommandLine {
  std::vector<GivenOption> options;   // in the order given; --help and --version are not among them
  std::vector<std::string> operands;  // the other words, in order, and every word after --
  bool help = false;
  bool version = false;
  // What makes the command line wrong, in words ("unknown option --bogus",
  // "--xsvf needs a value"); empty when it is right.
  std::string error;
};

// Reads argv[1] on: every word that starts with '-' (but "-" alone) up to
// "--" is an option of `options` or --help, -h, --version; a long option
// may be abbreviated to any prefix that names one alone. The first word
// that is none makes `error`, and the reading stops there.
CommandLine parse_command_line(int argc, const char* const* argv, const std::vector<CommandOption>& options);

// A wrong command line: "program: message" and the usage on standard error
// (standard output flushed first). Returns 2, the exit status.
int command_line_error(const char* program, const std::string& message, const char* usage);

// "program version" on standard output. Returns 0, the exit status.
int show_version(const char* program, const char* version);

// What every program does with its command line before its own options: a
// wrong one is refused (command_line_error), --help shows the usage and
// `help` on standard output, --version the program's name and version. The
// exit status when one of them ends the program; nothing when it goes on.
std::optional<int> command_line_answer(const CommandLine& line, const char* program, const char* usage,
                                       const char* help, const char* version);

// The exit status of a wrong command line.
constexpr int COMMAND_LINE_ERROR_STATUS = 2;
