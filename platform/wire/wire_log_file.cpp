#include "platform/wire/wire_log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run_files.h"
#include "platform/wire/wire_format.h"

namespace {

// The line that says the log cannot be written: this, then "<path>
// (SELVOR_WIRE_LOG): <reason>", at its opening here and at its truncation
// (app/run_files.h).
constexpr char CANNOT_WRITE[] = "Cannot write the wire log to ";
constexpr char INCOMPLETE[] = "Cannot write the whole wire log to %s (%s): %s\n";

std::FILE* log_file = nullptr;
std::string log_path;
// The first reason a line of the log could not be written; later lines are
// lost too.
int write_error = 0;

[[noreturn]] void end_run() {
  std::fflush(nullptr);
  std::exit(3);
}

// At the end of the process: the log is whole, or one line says which file
// lost lines and why.
void report_lost_lines() {
  if (write_error == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr, INCOMPLETE, log_path.c_str(), WIRE_LOG_VARIABLE, std::strerror(write_error));
  std::fflush(stderr);
}

// Opens the file that SELVOR_WIRE_LOG names, once, as an output of the run
// (app/run_files.h): never the XSVF file or another output of the run. One
// that cannot be written, or is one of those, ends the process.
void open_log() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  const char* path = std::getenv(WIRE_LOG_VARIABLE);
  if (path == nullptr || path[0] == '\0') return;
  log_path = path;
  bool clashed = false;
  const std::string cannot_write = CANNOT_WRITE + log_path + " (" + WIRE_LOG_VARIABLE + ")";
  // Binary, so that the lines end in LF on every system, as selvor-sim's do.
  log_file = open_run_output(log_path, "the wire log", cannot_write, &clashed);
  if (log_file == nullptr) {
    if (!clashed) {
      const int error = errno;
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", cannot_write.c_str(), std::strerror(error));
    }
    end_run();
  }
  std::atexit(report_lost_lines);
}

// The run driver opens the log with the run's own outputs, before any of
// them is truncated.
[[maybe_unused]] const bool opened_with_the_run = add_run_output_opener(open_log);

void write_line(const std::string& line) {
  if (write_error == 0) errno = 0;
  if (std::fputs(line.c_str(), log_file) == EOF || std::fputc('\n', log_file) == EOF ||
      std::fflush(log_file) == EOF) {
    if (write_error == 0) write_error = errno != 0 ? errno : EIO;
  }
}

template <typename Value>
const Value* if_ok(FT_STATUS status, const Value* value) {
  return status == FT_OK ? value : nullptr;
}

}  // namespace

bool wire_log_wanted() {
  // Without the run driver (a program of D2XX calls alone), the log is
  // opened and truncated at the first call.
  static const bool wanted = [] {
    open_log();
    if (!truncate_run_outputs()) end_run();
    return log_file != nullptr;
  }();
  return wanted;
}

void wire_log_get_library_version(FT_STATUS status, const uint32_t* version) {
  if (wire_log_wanted()) write_line(wire_get_library_version(status, if_ok(status, version)));
}

void wire_log_create_device_info_list(FT_STATUS status, const uint32_t* device_count) {
  if (wire_log_wanted()) write_line(wire_create_device_info_list(status, if_ok(status, device_count)));
}

void wire_log_get_device_info_list(FT_STATUS status, const uint32_t* device_count) {
  if (wire_log_wanted()) write_line(wire_get_device_info_list(status, if_ok(status, device_count)));
}

void wire_log_open_ex(void* argument, uint32_t flags, FT_STATUS status) {
  // FT_OPEN_BY_LOCATION passes the location as the argument's value.
  const auto location = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  if (wire_log_wanted()) write_line(wire_open_ex(location, flags, status));
}

void wire_log_set_latency_timer(uint8_t milliseconds, FT_STATUS status) {
  if (wire_log_wanted()) write_line(wire_set_latency_timer(milliseconds, status));
}

void wire_log_get_latency_timer(FT_STATUS status, const uint8_t* milliseconds) {
  if (wire_log_wanted()) write_line(wire_get_latency_timer(status, if_ok(status, milliseconds)));
}

void wire_log_set_timeouts(uint32_t read_ms, uint32_t write_ms, FT_STATUS status) {
  if (wire_log_wanted()) write_line(wire_set_timeouts(read_ms, write_ms, status));
}

void wire_log_set_bit_mode(uint8_t mask, uint8_t mode, FT_STATUS status) {
  if (wire_log_wanted()) write_line(wire_set_bit_mode(mask, mode, status));
}

void wire_log_write(const void* bytes, uint32_t count, const uint32_t* written, FT_STATUS status) {
  if (!wire_log_wanted()) return;
  const auto* data = static_cast<const uint8_t*>(bytes);
  // A library that reports more than it was given took what it was given.
  const uint32_t shown =
      status != FT_OK || written == nullptr ? count : (*written < count ? *written : count);
  write_line(wire_write(data, data == nullptr ? 0 : shown, status));
}

void wire_log_read(const void* buffer, uint32_t count, const uint32_t* got, FT_STATUS status) {
  if (!wire_log_wanted()) return;
  if (status != FT_OK || got == nullptr || buffer == nullptr) {
    write_line(wire_read(nullptr, 0, status));
    return;
  }
  write_line(wire_read(static_cast<const uint8_t*>(buffer), *got < count ? *got : count, status));
}

void wire_log_close(FT_STATUS status) {
  if (wire_log_wanted()) write_line(wire_close(status));
}

void wire_log_sleep(uint32_t milliseconds) {
  if (wire_log_wanted()) write_line(wire_sleep(milliseconds));
}
