#include "platform/libftdi/mapping.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace libftdi_platform {

// --- chips ------------------------------------------------------------------

namespace {

struct ChipRow {
  uint16_t bcd_device;
  ChipTraits traits;
};

// FT2232C/D: two interfaces, MPSSE on A only. FT2232H: two, both MPSSE.
// FT4232H: four, MPSSE on A and B (C and D are serial and bit-bang only).
// FT232H: one, MPSSE.
constexpr ChipRow CHIP_ROWS[] = {
    {0x0500, {DEVICE_TYPE_2232C, 1, true}},
    {0x0700, {DEVICE_TYPE_2232H, 2, true}},
    {0x0800, {DEVICE_TYPE_4232H, 2, true}},
    {0x0900, {DEVICE_TYPE_232H, 1, false}},
};

}  // namespace

std::optional<ChipTraits> mpsse_chip(uint16_t bcd_device) {
  for (const ChipRow& row : CHIP_ROWS) {
    if (row.bcd_device == bcd_device) return row.traits;
  }
  return std::nullopt;
}

// --- location ids -----------------------------------------------------------

namespace {

constexpr unsigned LOCATION_BUS_SHIFT = 24;
// The root-hub port takes the top nibble below the bus, so that the path
// reads left to right from the root in hex.
constexpr unsigned LOCATION_FIRST_PORT_SHIFT = 20;
constexpr unsigned LOCATION_PORT_BITS = 4;
// Interface digits A to D: the channel letter shows as the last hex digit.
constexpr unsigned LOCATION_INTERFACE_BASE = 0xA;
constexpr uint32_t LOCATION_NIBBLE = 0xF;
// A listed LocId holds the record's number in the bits of the port path.
constexpr unsigned LOCATION_RECORD_SHIFT = 4;

}  // namespace

std::optional<uint32_t> encode_location(const UsbLocation& location) {
  if (location.bus == 0) return std::nullopt;
  if (location.ports.empty() || location.ports.size() > LOCATION_MAX_DEPTH) return std::nullopt;
  if (location.interface_index >= LOCATION_MAX_INTERFACES) return std::nullopt;
  uint32_t loc_id = uint32_t{location.bus} << LOCATION_BUS_SHIFT;
  unsigned shift = LOCATION_FIRST_PORT_SHIFT;
  for (const uint8_t port : location.ports) {
    // Port 0 would read as the end of the path.
    if (port == 0 || port > LOCATION_MAX_PORT) return std::nullopt;
    loc_id |= uint32_t{port} << shift;
    shift -= LOCATION_PORT_BITS;
  }
  return loc_id | (LOCATION_INTERFACE_BASE + location.interface_index);
}

std::optional<uint32_t> encode_listed_location(const ListedRecord& record) {
  if (record.position >= LOCATION_MAX_RECORDS) return std::nullopt;
  if (record.interface_index >= LOCATION_MAX_INTERFACES) return std::nullopt;
  // Counted from 1, so that no listed LocId has all of bits 4-23 zero.
  return ((record.position + 1) << LOCATION_RECORD_SHIFT) |
         (LOCATION_INTERFACE_BASE + record.interface_index);
}

std::optional<DecodedLocation> decode_location(uint32_t loc_id) {
  const uint32_t digit = loc_id & LOCATION_NIBBLE;
  if (digit < LOCATION_INTERFACE_BASE || digit >= LOCATION_INTERFACE_BASE + LOCATION_MAX_INTERFACES) {
    return std::nullopt;
  }
  const unsigned interface_index = digit - LOCATION_INTERFACE_BASE;

  const auto bus = static_cast<uint8_t>(loc_id >> LOCATION_BUS_SHIFT);
  if (bus == 0) {
    const uint32_t number = loc_id >> LOCATION_RECORD_SHIFT;
    if (number == 0) return std::nullopt;
    return ListedRecord{number - 1, interface_index};
  }

  UsbLocation location;
  location.bus = bus;
  location.interface_index = interface_index;
  bool ended = false;
  for (unsigned level = 0; level < LOCATION_MAX_DEPTH; ++level) {
    const unsigned shift = LOCATION_FIRST_PORT_SHIFT - level * LOCATION_PORT_BITS;
    const auto port = static_cast<uint8_t>((loc_id >> shift) & LOCATION_NIBBLE);
    if (port == 0) {
      ended = true;
    } else if (ended) {
      return std::nullopt;  // a port after the end of the path: no location writes this
    } else {
      location.ports.push_back(port);
    }
  }
  if (location.ports.empty()) return std::nullopt;
  return location;
}

// --- device records ---------------------------------------------------------

namespace {

// Copies base, then suffix, into a field of size bytes with a terminating
// NUL, shortening base so that the suffix always fits.
void fill_field(std::string_view base, std::string_view suffix, char* field, size_t size) {
  std::memset(field, 0, size);
  if (base.empty()) return;
  const size_t room = size - 1 - suffix.size();
  base = base.substr(0, room);
  std::copy(suffix.begin(), suffix.end(), std::copy(base.begin(), base.end(), field));
}

char channel_letter(unsigned interface_index) { return static_cast<char>('A' + interface_index); }

}  // namespace

void form_serial(std::string_view usb_serial, const ChipTraits& chip, unsigned interface_index,
                 char (&field)[sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber)]) {
  const char suffix[] = {channel_letter(interface_index), '\0'};
  fill_field(usb_serial, chip.multi_interface ? std::string_view(suffix) : std::string_view(), field,
             sizeof field);
}

void form_description(std::string_view usb_product, const ChipTraits& chip, unsigned interface_index,
                      char (&field)[sizeof(FT_DEVICE_LIST_INFO_NODE::Description)]) {
  const char suffix[] = {' ', channel_letter(interface_index), '\0'};
  fill_field(usb_product, chip.multi_interface ? std::string_view(suffix) : std::string_view(), field,
             sizeof field);
}

namespace {

// The record of one MPSSE interface of a device, without its LocId, which
// depends on where it stands in the list.
FT_DEVICE_LIST_INFO_NODE interface_record(const UsbDeviceFacts& device, const ChipTraits& chip,
                                          unsigned index, unsigned opened_interfaces) {
  FT_DEVICE_LIST_INFO_NODE record{};
  if (device.high_speed) record.Flags |= FT_FLAGS_HISPEED;
  if (opened_interfaces & (1u << index)) record.Flags |= FT_FLAGS_OPENED;
  record.Type = chip.type;
  // The vendor ID takes the upper half of the word, as FTDI's library has it.
  record.ID = (uint32_t{device.vendor_id} << 16) | device.product_id;
  form_serial(device.serial, chip, index, record.SerialNumber);
  form_description(device.product, chip, index, record.Description);
  record.ftHandle = nullptr;
  return record;
}

// Bus, then port path, then interface. The ports are compared as numbers, so
// that port 2 comes before port 10.
bool listed_before(const UsbLocation& a, const UsbLocation& b) {
  if (a.bus != b.bus) return a.bus < b.bus;
  if (a.ports != b.ports) return a.ports < b.ports;
  return a.interface_index < b.interface_index;
}

}  // namespace

DeviceList list_devices(const std::vector<ListedDevice>& devices) {
  struct Entry {
    UsbLocation place;
    FT_DEVICE_LIST_INFO_NODE record;
  };
  std::vector<Entry> entries;
  for (const ListedDevice& device : devices) {
    const std::optional<ChipTraits> chip = mpsse_chip(device.facts.bcd_device);
    if (!chip) continue;
    for (unsigned index = 0; index < chip->mpsse_interfaces; ++index) {
      entries.push_back({{device.facts.bus, device.facts.ports, index},
                         interface_record(device.facts, *chip, index, device.opened_interfaces)});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return listed_before(a.place, b.place); });

  DeviceList list;
  for (Entry& entry : entries) {
    const auto position = static_cast<uint32_t>(list.records.size());
    std::optional<uint32_t> loc_id = encode_location(entry.place);
    if (!loc_id) loc_id = encode_listed_location({position, entry.place.interface_index});
    // Past a million records the listed form runs out; USB has room for
    // fewer than 65,000 interfaces.
    if (!loc_id) continue;
    entry.record.LocId = *loc_id;
    list.records.push_back(entry.record);
    list.places.push_back(std::move(entry.place));
  }
  return list;
}

// --- USB IDs searched -------------------------------------------------------

namespace {

constexpr char USB_IDS_SEPARATOR = ',';
constexpr char USB_ID_SEPARATOR = ':';
constexpr size_t USB_ID_DIGITS = 4;

std::optional<uint16_t> four_hex_digits(std::string_view text) {
  if (text.size() != USB_ID_DIGITS) return std::nullopt;
  uint16_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

std::optional<UsbId> usb_id(std::string_view entry) {
  const size_t colon = entry.find(USB_ID_SEPARATOR);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<uint16_t> vendor = four_hex_digits(entry.substr(0, colon));
  const std::optional<uint16_t> product = four_hex_digits(entry.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c < ' ' || c > '~') c = '?';
  }
  return shown;
}

}  // namespace

AddedUsbIds parse_usb_ids(const char* value) {
  AddedUsbIds added;
  if (value == nullptr) return added;
  std::string_view rest(value);
  if (rest.empty()) return added;
  for (;;) {
    const size_t comma = rest.find(USB_IDS_SEPARATOR);
    const std::string_view entry = rest.substr(0, comma);
    const std::optional<UsbId> id = usb_id(entry);
    if (!id) {
      added.ids.clear();
      added.malformed = printable(entry);
      return added;
    }
    added.ids.push_back(*id);
    if (comma == std::string_view::npos) return added;
    rest.remove_prefix(comma + 1);
  }
}

bool id_searched(const UsbId& id, const std::vector<UsbId>& added) {
  return std::find(std::begin(FTDI_USB_IDS), std::end(FTDI_USB_IDS), id) != std::end(FTDI_USB_IDS) ||
         std::find(added.begin(), added.end(), id) != added.end();
}

// --- library version --------------------------------------------------------

namespace {

constexpr int VERSION_PART_MAX = 99;

// Two decimal digits in one hex byte: 15 -> 0x15.
uint32_t decimal_digits_byte(int part) {
  const int clamped = std::clamp(part, 0, VERSION_PART_MAX);
  return static_cast<uint32_t>(((clamped / 10) << 4) | (clamped % 10));
}

}  // namespace

uint32_t encode_library_version(int major, int minor, int micro) {
  return (decimal_digits_byte(major) << 16) | (decimal_digits_byte(minor) << 8) | decimal_digits_byte(micro);
}

// --- status codes -----------------------------------------------------------

namespace {

// Any negative result not named by a row of its call.
constexpr int RESULT_OTHER = INT_MIN;

// libftdi1's "USB device unavailable" of the transfer calls: the context has
// no open device.
constexpr int RESULT_NO_DEVICE = -666;

struct StatusRow {
  LibftdiCall call;
  int result;
  FT_STATUS status;
};

// Every libftdi1 error a D2XX caller can see, in one place. "USB device
// unavailable" means the context holds no open device, which a D2XX caller
// sees as a handle that is not open.
constexpr StatusRow STATUS_ROWS[] = {
    {LibftdiCall::Init, -3, FT_DEVICE_NOT_FOUND},  // libusb could not start: this host has no USB
    {LibftdiCall::Init, RESULT_OTHER, FT_INSUFFICIENT_RESOURCES},

    {LibftdiCall::ListDevices, -11, FT_INSUFFICIENT_RESOURCES},  // libusb: out of memory
    {LibftdiCall::ListDevices, RESULT_OTHER, FT_IO_ERROR},

    {LibftdiCall::SetInterface, -1, FT_INVALID_PARAMETER},
    {LibftdiCall::SetInterface, -2, FT_INVALID_HANDLE},
    {LibftdiCall::SetInterface, RESULT_OTHER, FT_DEVICE_NOT_OPENED},

    // Open, permission, detach, claim (busy), reset, descriptor: the device
    // could not be opened, whatever the step.
    {LibftdiCall::OpenDev, RESULT_OTHER, FT_DEVICE_NOT_OPENED},

    {LibftdiCall::Close, -3, FT_INVALID_HANDLE},
    {LibftdiCall::Close, RESULT_OTHER, FT_IO_ERROR},  // release failed, typically after an unplug

    {LibftdiCall::SetLatencyTimer, -1, FT_INVALID_PARAMETER},
    {LibftdiCall::SetLatencyTimer, -3, FT_INVALID_HANDLE},
    {LibftdiCall::SetLatencyTimer, RESULT_OTHER, FT_IO_ERROR},

    {LibftdiCall::GetLatencyTimer, -2, FT_INVALID_HANDLE},
    {LibftdiCall::GetLatencyTimer, RESULT_OTHER, FT_IO_ERROR},

    {LibftdiCall::SetBitMode, -2, FT_INVALID_HANDLE},
    {LibftdiCall::SetBitMode, RESULT_OTHER, FT_IO_ERROR},

    {LibftdiCall::Flush, -2, FT_INVALID_HANDLE},
    {LibftdiCall::Flush, RESULT_OTHER, FT_IO_ERROR},

    // The transfers pass libusb's errors on (time-out, pipe, no device after
    // an unplug): all of them a failed transfer.
    {LibftdiCall::Write, RESULT_NO_DEVICE, FT_INVALID_HANDLE},
    {LibftdiCall::Write, RESULT_OTHER, FT_IO_ERROR},
    {LibftdiCall::Read, RESULT_NO_DEVICE, FT_INVALID_HANDLE},
    {LibftdiCall::Read, RESULT_OTHER, FT_IO_ERROR},
};

}  // namespace

FT_STATUS status_from_libftdi(LibftdiCall call, int result) {
  if (result >= 0) return FT_OK;
  for (const StatusRow& row : STATUS_ROWS) {
    if (row.call == call && (row.result == result || row.result == RESULT_OTHER)) return row.status;
  }
  return FT_OTHER_ERROR;
}

// --- reading ----------------------------------------------------------------

namespace {

// ftdi_read_data counts in int.
constexpr uint32_t READ_REQUEST_MAX = INT_MAX;

}  // namespace

ReadOutcome read_until_deadline(uint8_t* buffer, uint32_t count, uint32_t timeout_ms,
                                const ReadSome& read_some, const MillisecondClock& now_ms) {
  ReadOutcome outcome;
  if (count == 0) return outcome;
  const bool bounded = timeout_ms != 0;
  const uint64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    // Each transfer may wait only as long as the whole read has left, and at
    // least 1 ms, as 0 would mean no limit to libusb.
    unsigned transfer_timeout_ms = 0;
    if (bounded) {
      const uint64_t now = now_ms();
      transfer_timeout_ms = now < deadline ? static_cast<unsigned>(deadline - now) : 1;
    }
    const uint32_t wanted = std::min(count - outcome.got, READ_REQUEST_MAX);
    const int result = read_some(buffer + outcome.got, static_cast<int>(wanted), transfer_timeout_ms);
    if (result > 0) {
      outcome.got += std::min(static_cast<uint32_t>(result), wanted);
      if (outcome.got == count) return outcome;
    } else if (result < 0 && result != READ_RESULT_TIMED_OUT) {
      outcome.status = status_from_libftdi(LibftdiCall::Read, result);
      return outcome;
    }
    if (bounded && now_ms() >= deadline) return outcome;
  }
}

}  // namespace libftdi_platform
