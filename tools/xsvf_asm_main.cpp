// xsvf-asm: assembles the readable text form of an XSVF file into the file.
//   xsvf-asm INPUT.xsvf.txt OUTPUT.xsvf
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/command_line.h"
#include "selvor_version.h"
#include "tools/xsvf_text.h"

namespace {

constexpr char PROGRAM[] = "xsvf-asm";
constexpr char USAGE[] = "Usage: xsvf-asm INPUT.xsvf.txt OUTPUT.xsvf\n";
constexpr char HELP[] =
    "\n"
    "Assembles the readable text form of an XSVF file into the XSVF file: one\n"
    "instruction a line (XSDRSIZE 32, XSDRTDO 00000000 0362d093, ...), vectors\n"
    "in hexadecimal, '#' comments, and BYTES for raw bytes.\n"
    "\n"
    "  --help, -h   this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "Exit status: 0 when the file was assembled and written; 1 when the text\n"
    "cannot be assembled (the message names the line); 2 for a wrong command\n"
    "line; 3 when INPUT cannot be read or OUTPUT cannot be written.\n";

// A file that cannot be read or written: its path and the system's text.
int file_error(const std::string& path) {
  // Reads errno as the failed call left it, so callers must do nothing in between that could
  // change it. Zero becomes EIO, or the message would report an error with a text for success.
  std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, path.c_str(), std::strerror(errno != 0 ? errno : EIO));
  return 3;
}

// The whole file at path; false with errno when it cannot be read (a
// directory among them).
bool read_whole(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  // fread returns 0 both at the end of the file and on an error, so only ferror below tells them
  // apart. Chunks read before an error stay in text.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text->append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  // fclose may change errno, so the value from the read is kept across it for file_error.
  const int error = errno;
  std::fclose(file);
  errno = error;
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv, {});
  // A status here ends the run before the operands are counted.
  if (const auto status = command_line_answer(line, PROGRAM, USAGE, HELP, SELVOR_PROJECT_VERSION))
    return *status;
  if (line.operands.size() != 2)
    return command_line_error(PROGRAM,
                              line.operands.size() < 2 ? "an input and an output file are needed"
                                                       : "two files only: the input and the output",
                              USAGE);
  const std::string& input_path = line.operands[0];
  const std::string& output_path = line.operands[1];

  std::string text;
  if (!read_whole(input_path, &text)) return file_error(input_path);
  // The text is assembled in memory before the output is opened, because opening an ofstream
  // empties an existing file; a bad text thus returns 1 with the earlier output intact.
  const XsvfAssembly assembly = assemble_xsvf(text);
  if (!assembly.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", input_path.c_str(), assembly.error.c_str());
    return 1;
  }
  // A value left by an earlier call would otherwise be reported if the stream fails without
  // setting errno.
  errno = 0;
  std::ofstream output(output_path, std::ios::binary);
  output.write(reinterpret_cast<const char*>(assembly.bytes.data()),
               static_cast<std::streamsize>(assembly.bytes.size()));
  // Closing flushes what is still buffered, so a write error may show only now. A failed open,
  // write or close each leaves the stream in a failed state, and the one test below catches all
  // three.
  output.close();
  if (!output) return file_error(output_path);
  return 0;
}
