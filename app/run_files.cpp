#include "app/run_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Where a file's bytes live: its device and inode, on Windows its volume and
// file index. Not known for a stream, which keeps no bytes of its own.
struct FileIdentity {
  bool known = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

struct NotedFile {
  FileIdentity identity;
  std::string what;
  std::string path;
  bool output = false;
  std::string cannot_write;  // an output's: the head of the line that refuses it
  int descriptor = -1;       // an output's, until it is truncated
};

struct Registry {
  std::vector<NotedFile> files;
  std::vector<RunOutputOpener> openers;
  bool refused = false;
};

// Never destroyed: exit handlers, which may run after static objects are
// destroyed, still truncate and compare.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// The identity of an open file or of a path; with `streams`, a stream's
// device and inode (or volume and file index) too.
#if defined(_WIN32)

FileIdentity identity_of_handle(HANDLE handle, bool streams) {
  FileIdentity identity;
  if (handle == INVALID_HANDLE_VALUE || (!streams && GetFileType(handle) != FILE_TYPE_DISK)) return identity;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return identity;
  identity.known = true;
  identity.device = information.dwVolumeSerialNumber;
  identity.inode = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return identity;
}

FileIdentity identity_of_descriptor(int descriptor, bool streams = false) {
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), streams);
}

FileIdentity identity_of_path(const std::string& path, bool streams = false) {
  // No access asked: only what the file is. Directories open with backup
  // semantics only.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
  const FileIdentity identity = identity_of_handle(handle, streams);
  CloseHandle(handle);
  return identity;
}

int open_for_writing(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int descriptor_of(std::FILE* file) { return _fileno(file); }
std::FILE* stream_of(int descriptor) { return _fdopen(descriptor, "wb"); }
void close_descriptor(int descriptor) { _close(descriptor); }
bool truncate_descriptor(int descriptor) { return _chsize(descriptor, 0) == 0; }

#else

FileIdentity identity_of_status(const struct stat& status, bool streams) {
  FileIdentity identity;
  if (!streams && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
    return identity;
  identity.known = true;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  return identity;
}

FileIdentity identity_of_descriptor(int descriptor, bool streams = false) {
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return FileIdentity{};
  return identity_of_status(status, streams);
}

FileIdentity identity_of_path(const std::string& path, bool streams = false) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return FileIdentity{};
  return identity_of_status(status, streams);
}

// As fopen's "w" opens, without O_TRUNC.
int open_for_writing(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT, 0666); }
int descriptor_of(std::FILE* file) { return fileno(file); }
std::FILE* stream_of(int descriptor) { return fdopen(descriptor, "wb"); }
void close_descriptor(int descriptor) { close(descriptor); }
bool truncate_descriptor(int descriptor) { return ftruncate(descriptor, 0) == 0; }

#endif

void print_line(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Adds the file unless it is one already noted where one of the two is an
// output; then refuses the run with the output's line. Two inputs that are
// one file harm nothing.
bool note(NotedFile file) {
  Registry& r = registry();
  for (const NotedFile& noted : r.files) {
    if (!same_file(noted.identity, file.identity) || (!noted.output && !file.output)) continue;
    const NotedFile& output = file.output ? file : noted;
    const NotedFile& other = file.output ? noted : file;
    print_line(output.cannot_write + ": it is the same file as " + other.what + " " + other.path);
    r.refused = true;
    return false;
  }
  r.files.push_back(std::move(file));
  return true;
}

// Notes an input, unless it is a stream or nothing.
bool note_input(const FileIdentity& identity, const char* what, const std::string& path) {
  if (!identity.known) return true;
  NotedFile noted;
  noted.identity = identity;
  noted.what = what;
  noted.path = path;
  return note(std::move(noted));
}

}  // namespace

bool add_run_input(std::FILE* file, const char* what, const std::string& path) {
  return note_input(identity_of_descriptor(descriptor_of(file)), what, path);
}

bool add_run_input_path(const std::string& path, const char* what) {
  return note_input(identity_of_path(path), what, path);
}

std::FILE* open_run_output(const std::string& path, const char* what, const std::string& cannot_write,
                           bool* clashed) {
  *clashed = false;
  const int descriptor = open_for_writing(path);
  if (descriptor < 0) return nullptr;
  NotedFile noted;
  noted.identity = identity_of_descriptor(descriptor);
  noted.what = what;
  noted.path = path;
  noted.output = true;
  noted.cannot_write = cannot_write;
  noted.descriptor = descriptor;
  if (!note(std::move(noted))) {
    close_descriptor(descriptor);
    *clashed = true;
    return nullptr;
  }
  std::FILE* file = stream_of(descriptor);
  if (file == nullptr) {
    const int error = errno;
    registry().files.pop_back();
    close_descriptor(descriptor);
    errno = error;
  }
  return file;
}

bool is_open_file(const std::string& path, std::FILE* file) {
  return same_file(identity_of_path(path, true), identity_of_descriptor(descriptor_of(file), true));
}

bool add_run_output_opener(RunOutputOpener opener) {
  registry().openers.push_back(opener);
  return true;
}

void open_layer_outputs() {
  for (const RunOutputOpener opener : registry().openers) opener();
}

bool truncate_run_outputs() {
  Registry& r = registry();
  if (r.refused) return false;
  for (NotedFile& file : r.files) {
    if (!file.output || file.descriptor < 0) continue;
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    if (!file.identity.known) continue;
    if (!truncate_descriptor(descriptor)) {
      print_line(file.cannot_write + ": " + std::strerror(errno));
      r.refused = true;
      return false;
    }
  }
  return true;
}

RunFileScope::RunFileScope() : mark_(registry().files.size()) { registry().refused = false; }

RunFileScope::~RunFileScope() {
  std::vector<NotedFile>& files = registry().files;
  if (files.size() > mark_) files.erase(files.begin() + static_cast<std::ptrdiff_t>(mark_), files.end());
}
