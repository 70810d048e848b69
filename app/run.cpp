#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/adapter.h"
#include "link/link.h"
#include "xsvf/interpreter.h"

namespace {

XsvfFileOpener xsvf_file_opener = nullptr;

}  // namespace

void set_xsvf_file_opener(XsvfFileOpener opener) { xsvf_file_opener = opener; }

int run_selvor(int argc, const char* const* argv) {
  if (argc != 2) {
    print_error("Usage: selvor <file.xsfv>");
    return 3;
  }
  const char* path = argv[1];
  std::FILE* file = xsvf_file_opener != nullptr ? xsvf_file_opener(path) : open_xsvf_file(path);
  if (file == nullptr) {
    print_error("%s: %s\n", path, std::strerror(errno));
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
