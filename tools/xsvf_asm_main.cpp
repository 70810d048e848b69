// xsvf-asm: assembles the readable text form of an XSVF file into the file.
//   xsvf-asm INPUT.xsvf.txt OUTPUT.xsvf
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "selvor_version.h"
#include "tools/xsvf_text.h"

namespace {

const char USAGE_LINE[] = "Usage: xsvf-asm <input.xsvf.txt> <output.xsvf>\n";
const char HELP[] =
    "\n"
    "Assembles the readable text form of an XSVF file into the XSVF file: one\n"
    "instruction a line (XSDRSIZE 32, XSDRTDO 00000000 0362d093, ...), vectors\n"
    "in hexadecimal, '#' comments, and BYTES for raw bytes.\n"
    "\n"
    "  --help       this text\n"
    "  --version    the program's name and version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(USAGE_LINE, stdout);
    std::fputs(HELP, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("xsvf-asm %s\n", SELVOR_PROJECT_VERSION);
    return 0;
  }
  if (argc != 3) {
    std::fputs(USAGE_LINE, stderr);
    return 2;
  }
  std::ifstream input(argv[1]);
  if (!input) {
    std::fprintf(stderr, "xsvf-asm: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << input.rdbuf();
  const XsvfAssembly assembly = assemble_xsvf(text.str());
  if (!assembly.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], assembly.error.c_str());
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary);
  output.write(reinterpret_cast<const char*>(assembly.bytes.data()),
               static_cast<std::streamsize>(assembly.bytes.size()));
  if (!output) {
    std::fprintf(stderr, "xsvf-asm: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
