#include "link/adapter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "link/d2xx.h"
#include "link/interrupt.h"
#include "link/link.h"

namespace {

// The texts of the device line, by device type code.
const char* const device_type_names[] = {"232BM", "232AM", "100AX", "Unknow",
                                         "2232C", "232R",  "2232H", "4232H"};
// Later type codes that FTDI's library reports.
const char* const later_device_type_names[] = {"232H",      "X Series", "4222H_0",
                                               "4222H_1_2", "4222H_3",  "4222_PROG"};
constexpr unsigned long FIRST_LATER_TYPE = 8;

constexpr uint8_t LATENCY_TIMER_MS = 2;
constexpr uint32_t READ_TIMEOUT_MS = 500;
constexpr uint32_t WRITE_TIMEOUT_MS = 500;
// TCK, TDI and TMS are outputs while the bit mode is set up.
constexpr uint8_t BIT_MODE_MASK = 0x0B;
constexpr uint8_t BIT_MODE_MPSSE = 0x02;

// Low byte: TCK, TDI, TMS and GPIOL0 and GPIOL2 outputs; TMS and GPIOL2 high.
constexpr uint8_t JTAG_LOW_LEVELS = 0x48;
constexpr uint8_t JTAG_LOW_DIRECTIONS = 0x5B;

constexpr uint8_t MPSSE_SET_CLOCK_DIVISOR = 0x86;
constexpr uint8_t MPSSE_LOOPBACK_OFF = 0x85;

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
using DeviceList = std::unique_ptr<FT_DEVICE_LIST_INFO_NODE[], FreeDeleter>;

// The text of the device line for a D2XX device type code; no table is
// indexed past its end.
const char* device_type_name(unsigned long type) {
  constexpr unsigned long known = sizeof device_type_names / sizeof device_type_names[0];
  constexpr unsigned long later = sizeof later_device_type_names / sizeof later_device_type_names[0];
  if (type < known) return device_type_names[type];
  if (type >= FIRST_LATER_TYPE && type - FIRST_LATER_TYPE < later)
    return later_device_type_names[type - FIRST_LATER_TYPE];
  return "Unknown type";
}

// A text field of the record, printed within its bounds even when the
// library left it without a terminating NUL.
int field_length(const char* field, size_t size) { return static_cast<int>(strnlen(field, size)); }

void print_device_line(const FT_DEVICE_LIST_INFO_NODE& device) {
  std::printf("%c%c %s %04lX %04lX %lu %.*s '%.*s'\n", (device.Flags & FT_FLAGS_HISPEED) ? 'H' : 'L',
              (device.Flags & FT_FLAGS_OPENED) ? 'O' : 'C', device_type_name(device.Type),
              static_cast<unsigned long>(device.ID >> 16), static_cast<unsigned long>(device.ID & 0xFFFF),
              static_cast<unsigned long>(device.LocId),
              field_length(device.SerialNumber, sizeof device.SerialNumber), device.SerialNumber,
              field_length(device.Description, sizeof device.Description), device.Description);
}

// The environment variable that chooses the record to open, and what it
// may hold: a serial number or a description as listed, a location in
// decimal as the device line prints it (or in hexadecimal after 0x), or #N
// for the N-th record listed.
constexpr const char* DEVICE_VARIABLE = "SELVOR_DEVICE";
constexpr char RECORD_NUMBER_MARK = '#';

// A text field of the record as listed: within its bounds.
std::string_view field_text(const char* field, size_t size) {
  return std::string_view(field, static_cast<size_t>(field_length(field, size)));
}

// The value of one digit in the base, or -1 when it is none.
int digit_value(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// The value read as a location that fits in the record's 32-bit LocId:
// decimal digits alone, as the device line prints it, or hexadecimal digits
// after 0x. A value with hexadecimal letters and no 0x is no location, so
// that no run of digits can mean two places.
bool parse_location(std::string_view text, uint32_t* location) {
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = digit_value(c, base);
    if (digit < 0) return false;
    value = value * base + static_cast<unsigned>(digit);
    if (value > UINT32_MAX) return false;
  }
  *location = static_cast<uint32_t>(value);
  return true;
}

// #N read as a record number from 1; 0 when the value is not one.
uint32_t parse_record_number(std::string_view text) {
  if (text.size() < 2 || text[0] != RECORD_NUMBER_MARK) return 0;
  uint64_t number = 0;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(number);
}

// The records that the value chooses among the first `listed` ones: #N the
// N-th, any other value every record whose serial number, description or
// location equals it.
struct RecordChoice {
  uint32_t matches = 0;
  uint32_t first = 0;  // the first record chosen, when any is
};

RecordChoice chosen_records(const FT_DEVICE_LIST_INFO_NODE* devices, uint32_t listed, std::string_view wanted) {
  RecordChoice choice;
  if (!wanted.empty() && wanted[0] == RECORD_NUMBER_MARK) {
    const uint32_t number = parse_record_number(wanted);
    if (number >= 1 && number <= listed) choice = {1, number - 1};
    return choice;
  }
  uint32_t location = 0;
  const bool is_location = parse_location(wanted, &location);
  for (uint32_t i = 0; i < listed; ++i) {
    const FT_DEVICE_LIST_INFO_NODE& device = devices[i];
    if (field_text(device.SerialNumber, sizeof device.SerialNumber) == wanted ||
        field_text(device.Description, sizeof device.Description) == wanted ||
        (is_location && device.LocId == location)) {
      if (choice.matches == 0) choice.first = i;
      ++choice.matches;
    }
  }
  return choice;
}

void set_up_for_jtag() {
  FT_STATUS status = FT_SetLatencyTimer(adapter_handle, LATENCY_TIMER_MS);
  if (status != FT_OK) link_fail(status, "Cannot set latency timer");
  uint8_t latency = 0;
  status = FT_GetLatencyTimer(adapter_handle, &latency);
  if (status != FT_OK) link_fail(status, "Failed to query latency timer");
  status = FT_SetTimeouts(adapter_handle, READ_TIMEOUT_MS, WRITE_TIMEOUT_MS);
  if (status != FT_OK) link_fail(status, "Cannot set timeouts");
  status = FT_SetBitMode(adapter_handle, BIT_MODE_MASK, BIT_MODE_MPSSE);
  if (status != FT_OK) link_fail(status, "Cannot set bit mode");

  const uint8_t low_byte[] = {MPSSE_SET_BITS_LOW, JTAG_LOW_LEVELS, JTAG_LOW_DIRECTIONS};
  link_write(low_byte, sizeof low_byte, "Cannot set low byte");
  // A running level that does not show is no reason to stop, but one cut off
  // inside its command says the adapter is losing bytes: the set-up stops
  // there (set_status_pins has finished the command, so that link_fail's own
  // pin commands reach the chip in step).
  const uint32_t taken = set_status_pins(STATUS_PINS_RUNNING);
  if (taken != 0 && taken != STATUS_PINS_COMMAND_BYTES) link_fail(FT_IO_ERROR, "Cannot set status pins");
  // Divisor 0, low byte first: TCK at half the base clock, the fastest it gives.
  const uint8_t speed[] = {MPSSE_SET_CLOCK_DIVISOR, 0x00, 0x00};
  link_write(speed, sizeof speed, "Cannot set speed");
  const uint8_t loopback_off[] = {MPSSE_LOOPBACK_OFF};
  link_write(loopback_off, sizeof loopback_off, "Cannot set loopback mode");
  // An interruption during the set-up is taken once the set-up is whole, so
  // that the failure level and the release reach a chip in MPSSE mode.
  stop_if_interrupted();
}

}  // namespace

int adapter_open() {
  uint32_t version = 0;
  FT_STATUS status = FT_GetLibraryVersion(&version);
  if (status != FT_OK) {
    print_error("FT Error %lu: Failed to retrieve library version.\n", static_cast<unsigned long>(status));
    return -1;
  }
  std::printf("Library Version %X.%02X.%02X\n", static_cast<unsigned>(version >> 16),
              static_cast<unsigned>((version >> 8) & 0xFF), static_cast<unsigned>(version & 0xFF));

  uint32_t count = 0;
  status = FT_CreateDeviceInfoList(&count);
  if (status != FT_OK) {
    print_error("FT Error %lu: Failed to retrieve device list.\n", static_cast<unsigned long>(status));
    return -1;
  }
  if (count == 0) {
    print_error("No FTDI devices detected.\n");
    return 1;
  }

  const uint32_t allocated = count;
  DeviceList devices(
      static_cast<FT_DEVICE_LIST_INFO_NODE*>(std::calloc(allocated, sizeof(FT_DEVICE_LIST_INFO_NODE))));
  if (!devices) {
    print_error("Cannot allocate device list\n");
    return -1;
  }
  status = FT_GetDeviceInfoList(devices.get(), &count);
  if (status != FT_OK) {
    print_error("FT Error %lu: Failed to retrieve device info.\n", static_cast<unsigned long>(status));
    return -1;
  }
  // The library may report more devices than it was asked for room for.
  const uint32_t listed = count < allocated ? count : allocated;
  for (uint32_t i = 0; i < listed; ++i) print_device_line(devices[i]);

  // Unset or empty, SELVOR_DEVICE leaves the choice to the first record.
  uint32_t chosen = 0;
  const char* wanted = std::getenv(DEVICE_VARIABLE);
  if (wanted != nullptr && wanted[0] != '\0') {
    const RecordChoice choice = chosen_records(devices.get(), listed, wanted);
    if (choice.matches == 0) {
      print_error("No FTDI device matches %s=%s.\n", DEVICE_VARIABLE, printable(wanted).c_str());
      return -1;
    }
    // Two adapters with one serial number (clones, unprogrammed chips), or a
    // description that every chip of a kind shares: the first listed could
    // be a board that was not meant.
    if (choice.matches > 1) {
      print_error("%lu FTDI devices match %s=%s; their locations (or #N) tell them apart.\n",
                  static_cast<unsigned long>(choice.matches), DEVICE_VARIABLE, printable(wanted).c_str());
      return -1;
    }
    chosen = choice.first;
  }

  // The location travels as the argument's value itself.
  void* location = reinterpret_cast<void*>(static_cast<uintptr_t>(devices[chosen].LocId));
  status = FT_OpenEx(location, FT_OPEN_BY_LOCATION, &adapter_handle);
  if (status != FT_OK) {
    print_error("FT Error %lu: Failed to open device.\n", static_cast<unsigned long>(status));
    adapter_handle = nullptr;
    return -1;
  }
  adapter_device_type = devices[chosen].Type;
  // From here on an interruption must not end the process where it stands:
  // the set-up drives the JTAG pins, which only link_interrupted lets go.
  install_interrupt_handlers();
  set_up_for_jtag();
  return 0;
}

void adapter_release() {
  release_jtag_pins();
  FT_Close(adapter_handle);
  adapter_handle = nullptr;
}
