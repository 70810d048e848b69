#include "link/link.h"

#include <cstdio>
#include <cstdlib>

FT_HANDLE adapter_handle = nullptr;

namespace {

[[noreturn]] void exit_process(int exit_status) {
  std::fflush(nullptr);
  std::exit(exit_status);
}

LinkExitHandler link_exit_handler = nullptr;

}  // namespace

uint32_t set_status_pins(uint8_t level) {
  const uint8_t command[] = {MPSSE_SET_BITS_HIGH, level, STATUS_PINS_DIRECTIONS};
  return link_write_unchecked(command, sizeof command);
}

void release_jtag_pins() {
  const uint8_t command[] = {MPSSE_SET_BITS_LOW, 0x00, 0x00};
  link_write_unchecked(command, sizeof command);
}

uint32_t link_write_unchecked(const uint8_t* bytes, uint32_t count) {
  uint32_t written = 0;
  FT_Write(adapter_handle, const_cast<uint8_t*>(bytes), count, &written);
  return written;
}

void link_write(const uint8_t* bytes, uint32_t count, const char* message) {
  uint32_t written = 0;
  const FT_STATUS status = FT_Write(adapter_handle, const_cast<uint8_t*>(bytes), count, &written);
  if (status != FT_OK) link_fail(status, message);
  if (written != count) link_fail(FT_IO_ERROR, message);
}

void link_read(uint8_t* buffer, uint32_t count, const char* message) {
  uint32_t got = 0;
  const FT_STATUS status = FT_Read(adapter_handle, buffer, count, &got);
  if (status != FT_OK) link_fail(status, message);
  if (got != count) link_fail(FT_IO_ERROR, message);
}

void link_fail(FT_STATUS status, const char* message) {
  set_status_pins(STATUS_PINS_FAILURE);
  std::fprintf(stderr, "FTDI Error %lu: %s\n", static_cast<unsigned long>(status), message);
  release_jtag_pins();
  FT_Close(adapter_handle);
  adapter_handle = nullptr;
  if (link_exit_handler != nullptr) link_exit_handler(3);
  exit_process(3);
}

void set_link_exit_handler(LinkExitHandler handler) { link_exit_handler = handler; }

void link_reset() {
  adapter_handle = nullptr;
  link_exit_handler = nullptr;
}
