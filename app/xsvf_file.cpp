// Opening an XSVF file, apart from the run driver, for the programs that read
// files without driving an adapter.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app/run.h"

std::FILE* open_xsvf_file(const char* path) {
  // Raw bytes: no translation of line ends.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  // A directory opens on some systems, and every read of it then fails.
  struct stat status;
  if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}
