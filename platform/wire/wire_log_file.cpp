#include "platform/wire/wire_log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wire/wire_format.h"

namespace {

constexpr char CANNOT_WRITE[] = "Cannot write the wire log to %s (%s): %s\n";

std::FILE* log_file = nullptr;

std::FILE* open_log() {
  const char* path = std::getenv(WIRE_LOG_VARIABLE);
  if (path == nullptr || path[0] == '\0') return nullptr;
  // Binary, so that the lines end in LF on every system, as selvor-sim's do.
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    const int error = errno;
    std::fflush(stdout);
    std::fprintf(stderr, CANNOT_WRITE, path, WIRE_LOG_VARIABLE, std::strerror(error));
    std::fflush(nullptr);
    std::exit(3);
  }
  return file;
}

void write_line(const std::string& line) {
  std::fputs(line.c_str(), log_file);
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

template <typename Value>
const Value* if_ok(FT_STATUS status, const Value* value) {
  return status == FT_OK ? value : nullptr;
}

}  // namespace

bool wire_log_wanted() {
  static const bool wanted = (log_file = open_log()) != nullptr;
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
