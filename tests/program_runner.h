// Runs a program as a process and collects what it printed and its exit
// status; and the files and folders that such runs read and write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The same with standard error going to the file of standard output, as
// 2>&1 has it: out holds both, in the order they were written; err stays
// empty.
ProgramRun run_program_in_one_stream(const std::string& program, const std::vector<std::string>& arguments);

// The same with standard_input on a pipe as its standard input, written as
// the program reads it.
ProgramRun run_program_with_input(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::string& standard_input);

// The same with standard output and standard error both on one terminal of
// its own: a pseudo-terminal `columns` wide that passes every byte as it is
// written (no line-end translation, no echo), and standard input on
// /dev/null. out holds what the terminal received; err stays empty.
// *reason says why, and the run is not made, where no pseudo-terminal can
// be had.
ProgramRun run_program_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                                   unsigned columns, std::string* reason);

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Makes bytes the whole content of the file at path; false when it cannot
// be written.
bool write_file(const std::string& path, std::string_view bytes);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A folder of its own, /tmp/TAG-XXXXXX, removed with all it holds when the
// object goes. path() is "" when the folder could not be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& tag);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of name in the folder.
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  // Writes the file name in the folder (as write_file does) and returns its
  // path; "" without a folder.
  std::string write(const std::string& name, std::string_view bytes) const;
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};
