#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/adapter.h"
#include "link/link.h"
#include "xsvf/interpreter.h"

int run_selvor(int argc, const char* const* argv) {
  if (argc != 2) {
    std::fputs("Usage: selvor <file.xsfv>", stderr);
    return 3;
  }
  const char* path = argv[1];
  // Raw bytes: no translation of line ends.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    return 3;
  }
  if (adapter_open() != 0) {
    std::fclose(file);
    return 3;
  }
  const RunResult result = run_xsvf(file);
  set_status_pins(result == RESULT_OK ? STATUS_PINS_SUCCESS : STATUS_PINS_FAILURE);
  std::printf("\n%s\n", result == RESULT_OK ? "Success" : "Error");
  adapter_release();
  std::fclose(file);
  return 0;
}
