// Runs a program as a process and collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int exit_status = -1;  // -1 when the process did not exit normally
  int term_signal = 0;   // the signal that ended the process; 0 when it exited
  long max_rss_kb = 0;   // the most memory the process held
  std::string out;
  std::string err;
};

// Runs program with the arguments (not including the program name), with no
// standard input.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments);

// The same with standard_input on a pipe as its standard input, written as
// the program reads it.
ProgramRun run_program_with_input(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& standard_input);

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string& path);
