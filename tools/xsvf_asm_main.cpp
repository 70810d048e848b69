// xsvf-asm: assembles the readable text form of an XSVF file into the file.
//   xsvf-asm INPUT.xsvf.txt OUTPUT.xsvf
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/xsvf_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: xsvf-asm <input.xsvf.txt> <output.xsvf>\n", stderr);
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
