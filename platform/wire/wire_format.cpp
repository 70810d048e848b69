#include "platform/wire/wire_format.h"

#include <cstdio>

namespace {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string hex8(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// "name arguments -> status", then " result" when there is one.
std::string call_line(const std::string& name_and_arguments, FT_STATUS status, const std::string* result) {
  std::string line = name_and_arguments + " -> " + std::to_string(status);
  if (result != nullptr && !result->empty()) line += " " + *result;
  return line;
}

std::string count_line(const char* name, FT_STATUS status, const uint32_t* count) {
  if (count == nullptr) return call_line(name, status, nullptr);
  const std::string result = std::to_string(*count);
  return call_line(name, status, &result);
}

// The letter, the bytes, then " -> N" when the call failed.
std::string transfer_line(char kind, const uint8_t* bytes, size_t count, FT_STATUS status) {
  std::string line(1, kind);
  if (bytes != nullptr) line += wire_hex_bytes(bytes, count);
  if (status != FT_OK) line += " -> " + std::to_string(status);
  return line;
}

}  // namespace

std::string wire_hex_bytes(const uint8_t* bytes, size_t count) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    text += ' ';
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

std::string wire_get_library_version(FT_STATUS status, const uint32_t* version) {
  if (version == nullptr) return call_line("FT_GetLibraryVersion", status, nullptr);
  const std::string result = hex32(*version);
  return call_line("FT_GetLibraryVersion", status, &result);
}

std::string wire_create_device_info_list(FT_STATUS status, const uint32_t* device_count) {
  return count_line("FT_CreateDeviceInfoList", status, device_count);
}

std::string wire_get_device_info_list(FT_STATUS status, const uint32_t* device_count) {
  return count_line("FT_GetDeviceInfoList", status, device_count);
}

std::string wire_open_ex(uint32_t location, uint32_t flags, FT_STATUS status) {
  return call_line("FT_OpenEx " + hex32(location) + " " + std::to_string(flags), status, nullptr);
}

std::string wire_set_latency_timer(uint8_t milliseconds, FT_STATUS status) {
  return call_line("FT_SetLatencyTimer " + std::to_string(milliseconds), status, nullptr);
}

std::string wire_get_latency_timer(FT_STATUS status, const uint8_t* milliseconds) {
  if (milliseconds == nullptr) return call_line("FT_GetLatencyTimer", status, nullptr);
  const std::string result = std::to_string(*milliseconds);
  return call_line("FT_GetLatencyTimer", status, &result);
}

std::string wire_set_timeouts(uint32_t read_ms, uint32_t write_ms, FT_STATUS status) {
  return call_line("FT_SetTimeouts " + std::to_string(read_ms) + " " + std::to_string(write_ms), status,
                   nullptr);
}

std::string wire_set_bit_mode(uint8_t mask, uint8_t mode, FT_STATUS status) {
  return call_line("FT_SetBitMode " + hex8(mask) + " " + std::to_string(mode), status, nullptr);
}

std::string wire_write(const uint8_t* bytes, size_t count, FT_STATUS status) {
  return transfer_line('W', bytes, count, status);
}

std::string wire_read(const uint8_t* bytes, size_t count, FT_STATUS status) {
  return transfer_line('R', bytes, count, status);
}

std::string wire_close(FT_STATUS status) { return call_line("FT_Close", status, nullptr); }

std::string wire_sleep(uint32_t milliseconds) { return "S " + std::to_string(milliseconds); }
