// The pure half of the libftdi1 stand-in: how the facts libusb reports about a
// USB device become D2XX device records, location ids and version words, how
// libftdi1's results become D2XX status codes, and how a read waits for its
// bytes. Nothing here touches USB, so all of it runs without an adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/d2xx.h"

namespace libftdi_platform {

// --- chips ------------------------------------------------------------------

// FTDI's device type codes of the chips that have an MPSSE engine, as the
// D2XX declarations name them.
using ::DEVICE_TYPE_2232C;
using ::DEVICE_TYPE_2232H;
using ::DEVICE_TYPE_4232H;
using ::DEVICE_TYPE_232H;

struct ChipTraits {
  uint32_t type = 0;
  // The MPSSE engines sit on the first interfaces: A, or A and B.
  unsigned mpsse_interfaces = 0;
  // A chip with more than one interface names each record with its channel letter.
  bool multi_interface = false;
};

// The chip behind a USB device release number (bcdDevice), as libftdi1 tells
// the chips apart. Chips without an MPSSE engine (FT232R, FT-X, the older
// single-channel parts) and unknown numbers give nothing: they are not listed.
std::optional<ChipTraits> mpsse_chip(uint16_t bcd_device);

// --- location ids -----------------------------------------------------------
//
// A LocId names one interface, in one of two forms told apart by the top
// byte: USB numbers its buses from 1, so a place never has 0 there.
//
// Its place on the bus, 0xBBPPPPPC:
//   bits 24-31  BB     bus number, 1 to 255 (libusb numbers buses from 1)
//   bits  4-23  PPPPP  port path from the root hub down, one nibble a level,
//                      the root-hub port in the top nibble. Ports are numbered
//                      from 1, so the first 0 nibble ends the path and every
//                      nibble after it is 0 as well.
//   bits  0-3   C      0xA + interface index, so that the last hex digit is the
//                      channel letter A to D.
// Bus 1, ports 2 then 3, channel B is 0x0123000B.
//
// Its record in the list, 0x00NNNNNC, for an interface whose place cannot be
// written so (a port above 15, a path deeper than five levels):
//   bits 24-31  00     no bus
//   bits  4-23  NNNNN  the record's position in the list this process made
//                      last, counted from 1
//   bits  0-3   C      0xA + interface index, as above.
// The third record of the list, channel B, is 0x0000003B. It names that
// interface only while that list stands.

constexpr unsigned LOCATION_MAX_DEPTH = 5;
constexpr unsigned LOCATION_MAX_PORT = 15;
constexpr unsigned LOCATION_MAX_INTERFACES = 4;
// The highest position, counted from 1, that a record's LocId can name.
constexpr uint32_t LOCATION_MAX_RECORDS = 0xFFFFF;

struct UsbLocation {
  uint8_t bus = 0;
  std::vector<uint8_t> ports;    // root-hub port first
  unsigned interface_index = 0;  // 0 is channel A
  bool operator==(const UsbLocation&) const = default;
};

// A record of the list by its position there and the interface it names.
struct ListedRecord {
  uint32_t position = 0;         // 0 is the first record
  unsigned interface_index = 0;  // 0 is channel A
  bool operator==(const ListedRecord&) const = default;
};

// The LocId of a place, or nothing if the place cannot be written as one.
std::optional<uint32_t> encode_location(const UsbLocation& location);

// The LocId of a record of the list, or nothing if its position or interface
// is beyond what the form holds.
std::optional<uint32_t> encode_listed_location(const ListedRecord& record);

// What a LocId names: a place, or a record of the list. Nothing if no place
// or record encodes to it.
using DecodedLocation = std::variant<UsbLocation, ListedRecord>;
std::optional<DecodedLocation> decode_location(uint32_t loc_id);

// --- device records ---------------------------------------------------------

// What libusb tells about one attached USB device.
struct UsbDeviceFacts {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t bcd_device = 0;
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
  bool high_speed = false;  // enumerated at USB 2.0 high speed or faster
  std::string serial;       // empty when it could not be read
  std::string product;      // empty when it could not be read
};

// The D2XX record of one interface: the USB string with the channel letter
// appended on a multi-interface chip ("FT123456" -> "FT123456A", "Dual
// RS232-HS" -> "Dual RS232-HS A"), cut to fit its field with a terminating
// NUL. The cut falls on the USB string, never on the letter, so that the
// records of one chip stay distinct. An empty string stays empty.
void form_serial(std::string_view usb_serial, const ChipTraits& chip, unsigned interface_index,
                 char (&field)[sizeof(FT_DEVICE_LIST_INFO_NODE::SerialNumber)]);
void form_description(std::string_view usb_product, const ChipTraits& chip, unsigned interface_index,
                      char (&field)[sizeof(FT_DEVICE_LIST_INFO_NODE::Description)]);

// One attached USB device as the list sees it. Bit i of opened_interfaces
// says that interface i is held by another program.
struct ListedDevice {
  UsbDeviceFacts facts;
  unsigned opened_interfaces = 0;
};

// The list that FT_CreateDeviceInfoList hands out, with the place of each
// record, where FT_OpenEx finds its interface again.
struct DeviceList {
  std::vector<FT_DEVICE_LIST_INFO_NODE> records;
  std::vector<UsbLocation> places;  // places[i] is the place of records[i]
};

// One record per MPSSE interface of the devices, sorted by bus, then port
// path from the root hub (port numbers compared as numbers, level by level),
// then interface, so that the same interface comes first
// whatever order USB reported the devices in. Each record's LocId is its
// place where the place fits that form, otherwise its position in this list.
// A device without an MPSSE engine gives none.
DeviceList list_devices(const std::vector<ListedDevice>& devices);

// --- USB IDs searched -------------------------------------------------------

struct UsbId {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  bool operator==(const UsbId&) const = default;
};

// The IDs searched without SELVOR_USB_IDS, those libftdi1 searches by
// default: FTDI's own IDs of its chips. Which chip a device is, and whether
// it has an MPSSE engine, its release number tells, whatever its IDs.
constexpr UsbId FTDI_USB_IDS[] = {
    {0x0403, 0x6001}, {0x0403, 0x6010}, {0x0403, 0x6011}, {0x0403, 0x6014}, {0x0403, 0x6015},
};

// The environment variable that adds IDs to the search: adapters built on
// FTDI's chips often carry IDs of their own.
constexpr char USB_IDS_VARIABLE[] = "SELVOR_USB_IDS";

// What a value of SELVOR_USB_IDS adds: entries VVVV:PPPP, four hexadecimal
// digits each side in either case, separated by commas, nothing else around
// them. Unset (nullptr) or empty, it adds nothing. A malformed value adds
// nothing and names its first entry that is not an ID, with every byte
// outside printable ASCII shown as '?', so that a message quoting it stays
// on one line.
struct AddedUsbIds {
  std::vector<UsbId> ids;
  std::optional<std::string> malformed;
};
AddedUsbIds parse_usb_ids(const char* value);

// Whether the list looks at a device with this ID: one of FTDI_USB_IDS, or
// one added.
bool id_searched(const UsbId& id, const std::vector<UsbId>& added);

// --- library version --------------------------------------------------------

// The D2XX version word of a version number: major in bits 16-23, minor in
// bits 8-15, micro in bits 0-7. Each part is written as two decimal digits in
// a hex byte, as FTDI writes its own version (1.5.0 -> 0x00010500, which
// prints as "1.05.00" with "%X.%02X.%02X"). Parts above 99 are taken as 99,
// negative parts as 0.
uint32_t encode_library_version(int major, int minor, int micro);

// --- status codes -----------------------------------------------------------

// The libftdi1 calls whose results reach a D2XX caller (Flush is
// ftdi_tciflush, which empties the chip's buffer for the host), and libusb's
// libusb_get_device_list, through which the list searches every ID it is
// given in one pass. libftdi1 numbers its errors per call, so a result means
// something only together with its call.
enum class LibftdiCall {
  Init,
  ListDevices,
  SetInterface,
  OpenDev,
  Close,
  SetLatencyTimer,
  GetLatencyTimer,
  SetBitMode,
  Flush,
  Write,
  Read,
};

// The D2XX status for a libftdi1 result: FT_OK for any result of 0 or more,
// otherwise the status of that error of that call.
FT_STATUS status_from_libftdi(LibftdiCall call, int result);

// --- reading ----------------------------------------------------------------

// libusb's result for a transfer that ran out of time before data came.
constexpr int READ_RESULT_TIMED_OUT = -7;

// One call of ftdi_read_data: up to count bytes into buffer, with the given
// USB time-out in milliseconds (0 = none). Returns the bytes delivered (0 when
// the chip had none) or libftdi1's negative result.
using ReadSome = std::function<int(uint8_t* buffer, int count, unsigned timeout_ms)>;
// A steady clock in milliseconds.
using MillisecondClock = std::function<uint64_t()>;

struct ReadOutcome {
  FT_STATUS status = FT_OK;
  uint32_t got = 0;
};

// Reads until count bytes have arrived or timeout_ms (0 = no time-out) has
// run out, as FT_Read does: a time-out gives FT_OK with the bytes that came.
// Reads that bring nothing, or that libusb timed out, mean keep waiting; any
// other failure ends the read with its status and the bytes that came before.
// Always reads at least once, so a read with nothing left to wait for still
// collects what is already there.
ReadOutcome read_until_deadline(uint8_t* buffer, uint32_t count, uint32_t timeout_ms,
                                const ReadSome& read_some, const MillisecondClock& now_ms);

}  // namespace libftdi_platform
