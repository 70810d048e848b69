#include "link/link.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "link/interrupt.h"

FT_HANDLE adapter_handle = nullptr;
uint32_t adapter_device_type = 0;

namespace {

[[noreturn]] void exit_process(int exit_status) {
  std::fflush(nullptr);
  std::exit(exit_status);
}

LinkExitHandler link_exit_handler = nullptr;
LinkFailListener link_fail_listener = nullptr;
ErrorOutputListener error_output_listener = nullptr;
bool commands_pending = false;

constexpr char INTERRUPTED_MESSAGE[] = "Interrupted.\n";

// Writes that take nothing before finish_cut_command gives up.
constexpr unsigned CUT_COMMAND_IDLE_WRITES = 3;

// One unexamined pin command, finished when the adapter cut it.
uint32_t write_pin_command(const uint8_t* command, uint32_t count) {
  const uint32_t taken = link_write_unchecked(command, count);
  finish_cut_command(command, count, taken);
  return taken;
}

}  // namespace

uint32_t set_status_pins(uint8_t level) {
  const uint8_t command[] = {MPSSE_SET_BITS_HIGH, level, STATUS_PINS_DIRECTIONS};
  return write_pin_command(command, sizeof command);
}

void release_jtag_pins() {
  const uint8_t command[] = {MPSSE_SET_BITS_LOW, 0x00, 0x00};
  write_pin_command(command, sizeof command);
}

void finish_cut_command(const uint8_t* bytes, uint32_t count, uint32_t taken) {
  if (taken == 0) return;
  unsigned idle_writes = 0;
  while (taken < count && idle_writes < CUT_COMMAND_IDLE_WRITES) {
    const uint32_t more = link_write_unchecked(bytes + taken, count - taken);
    if (more == 0) {
      ++idle_writes;
      continue;
    }
    // A count above what was offered is the library's mistake; the command is
    // then as whole as it can be made.
    taken = more < count - taken ? taken + more : count;
  }
}

void print_error(const char* format, ...) {
  std::fflush(stdout);
  if (error_output_listener != nullptr) error_output_listener();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

bool adapter_clocks_without_data() {
  return adapter_device_type == DEVICE_TYPE_2232H || adapter_device_type == DEVICE_TYPE_4232H ||
         adapter_device_type == DEVICE_TYPE_232H;
}

bool link_commands_pending() { return commands_pending; }

uint32_t link_write_unchecked(const uint8_t* bytes, uint32_t count) {
  commands_pending = true;
  uint32_t written = 0;
  FT_Write(adapter_handle, const_cast<uint8_t*>(bytes), count, &written);
  return written;
}

void link_write(const uint8_t* bytes, uint32_t count, const char* message) {
  commands_pending = true;
  uint32_t written = 0;
  const FT_STATUS status = FT_Write(adapter_handle, const_cast<uint8_t*>(bytes), count, &written);
  if (status != FT_OK) link_fail(status, message);
  if (written != count) {
    if (written < count) finish_cut_command(bytes, count, written);
    link_fail(FT_IO_ERROR, message);
  }
}

void link_read(uint8_t* buffer, uint32_t count, const char* message) {
  uint32_t got = 0;
  const FT_STATUS status = FT_Read(adapter_handle, buffer, count, &got);
  if (status != FT_OK) link_fail(status, message);
  if (got != count) link_fail(FT_IO_ERROR, message);
  commands_pending = false;
}

void link_fail(FT_STATUS status, const char* message) {
  set_status_pins(STATUS_PINS_FAILURE);
  print_error("FTDI Error %lu: %s\n", static_cast<unsigned long>(status), message);
  release_jtag_pins();
  FT_Close(adapter_handle);
  adapter_handle = nullptr;
  if (link_fail_listener != nullptr) link_fail_listener(status, message);
  // An interruption that came while the transfer failed, or while the
  // adapter was let go, ends the process as the interruption asks, so that
  // whoever sent it sees it honoured.
  if (interrupted()) print_error("%s", INTERRUPTED_MESSAGE);
  if (link_exit_handler != nullptr) link_exit_handler(3);
  if (interrupted()) end_interrupted_process();
  exit_process(3);
}

void link_interrupted() {
  set_status_pins(STATUS_PINS_FAILURE);
  print_error("%s", INTERRUPTED_MESSAGE);
  release_jtag_pins();
  FT_Close(adapter_handle);
  adapter_handle = nullptr;
  if (link_exit_handler != nullptr) link_exit_handler(3);
  end_interrupted_process();
}

void stop_if_interrupted() {
  if (interrupted()) link_interrupted();
}

void set_link_exit_handler(LinkExitHandler handler) { link_exit_handler = handler; }

void set_link_fail_listener(LinkFailListener listener) { link_fail_listener = listener; }

void set_error_output_listener(ErrorOutputListener listener) { error_output_listener = listener; }

void link_reset() {
  adapter_handle = nullptr;
  adapter_device_type = 0;
  commands_pending = false;
  link_exit_handler = nullptr;
  link_fail_listener = nullptr;
  error_output_listener = nullptr;
  remove_interrupt_handlers();
}
