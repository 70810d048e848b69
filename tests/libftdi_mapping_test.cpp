// The pure half of the libftdi1 stand-in: location ids, chips and their
// records, the version word, status codes and the read loop. No USB here.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/libftdi/mapping.h"

namespace lp = libftdi_platform;

namespace {

// --- location ids -----------------------------------------------------------

struct LocationCase {
  const char* name;
  lp::UsbLocation location;
  uint32_t loc_id;
};

const LocationCase LOCATION_CASES[] = {
    {"root_port_channel_A", {1, {1}, 0}, 0x0110000A},
    {"two_levels_channel_B", {1, {2, 3}, 1}, 0x0123000B},
    {"channel_C", {3, {4}, 2}, 0x0340000C},
    {"channel_D", {3, {4}, 3}, 0x0340000D},
    {"deepest_path", {2, {1, 2, 3, 4, 5}, 0}, 0x0212345A},
    {"highest_port_at_every_level", {7, {15, 15, 15, 15, 15}, 1}, 0x07FFFFFB},
    {"highest_bus", {255, {9, 1}, 0}, 0xFF91000A},
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.name; }

class LocationRoundTrip : public testing::TestWithParam<LocationCase> {};

TEST_P(LocationRoundTrip, EncodesAndDecodes) {
  const LocationCase& c = GetParam();
  EXPECT_EQ(lp::encode_location(c.location), c.loc_id);
  EXPECT_EQ(lp::decode_location(c.loc_id), lp::DecodedLocation{c.location});
}

INSTANTIATE_TEST_SUITE_P(Locations, LocationRoundTrip, testing::ValuesIn(LOCATION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The listed form: bus byte 0, the record's number from 1, the channel digit.
// It decodes as a record, never as a place.
struct ListedCase {
  const char* name;
  lp::ListedRecord record;
  uint32_t loc_id;
};

const ListedCase LISTED_CASES[] = {
    {"first_record_channel_A", {0, 0}, 0x0000001A},
    {"third_record_channel_B", {2, 1}, 0x0000003B},
    {"channel_D", {4, 3}, 0x0000005D},
    {"sixteenth_record_takes_two_digits", {15, 0}, 0x0000010A},
    {"last_record_the_form_holds", {lp::LOCATION_MAX_RECORDS - 1, 1}, 0x00FFFFFB},
};

void PrintTo(const ListedCase& c, std::ostream* out) { *out << c.name; }

class ListedLocationRoundTrip : public testing::TestWithParam<ListedCase> {};

TEST_P(ListedLocationRoundTrip, EncodesAndDecodes) {
  const ListedCase& c = GetParam();
  EXPECT_EQ(lp::encode_listed_location(c.record), c.loc_id);
  EXPECT_EQ(lp::decode_location(c.loc_id), lp::DecodedLocation{c.record});
}

INSTANTIATE_TEST_SUITE_P(Locations, ListedLocationRoundTrip, testing::ValuesIn(LISTED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Location, RejectsRecordsWithoutAListedLocId) {
  EXPECT_EQ(lp::encode_listed_location({lp::LOCATION_MAX_RECORDS, 0}), std::nullopt);
  EXPECT_EQ(lp::encode_listed_location({0xFFFFFFFF, 0}), std::nullopt);
  EXPECT_EQ(lp::encode_listed_location({0, 4}), std::nullopt);
}

TEST(Location, RejectsLocationsWithoutALocId) {
  const lp::UsbLocation unencodable[] = {
      {0, {1}, 0},                 // bus 0 does not exist
      {1, {}, 0},                  // a root hub itself
      {1, {1, 2, 3, 4, 5, 6}, 0},  // one level too deep
      {1, {16}, 0},                // port above one nibble
      {1, {1, 16}, 0},
      {1, {0}, 0},  // port 0 would read as the end of the path
      {1, {2, 0, 3}, 0},
      {1, {1}, 4},  // no fifth channel
  };
  for (const lp::UsbLocation& location : unencodable) {
    EXPECT_EQ(lp::encode_location(location), std::nullopt)
        << "bus " << int{location.bus} << ", depth " << location.ports.size() << ", interface "
        << location.interface_index;
  }
}

TEST(Location, RejectsLocIdsNoLocationWrites) {
  const uint32_t malformed[] = {
      0x00000000,
      0x0000000A,  // listed, but no record 0
      0x00000010,  // listed, interface digit below A
      0x0000001E,  // listed, interface digit above D
      0x0100000A,  // no port
      0x01100000,  // interface digit below A
      0x01100009,
      0x0110000E,  // interface digit above D
      0x0110000F,
      0x0101000A,  // path starts after a gap
      0x0110200A,  // port after the end of the path
      0x0112304A,
  };
  for (const uint32_t loc_id : malformed) {
    EXPECT_EQ(lp::decode_location(loc_id), std::nullopt) << std::hex << loc_id;
  }
}

// --- chips and records ------------------------------------------------------

struct ExpectedRecord {
  uint32_t flags;
  uint32_t loc_id;
  std::string serial;
  std::string description;
};

struct ChipCase {
  const char* name;
  lp::UsbDeviceFacts device;
  unsigned opened_interfaces;
  uint32_t type;  // of every record
  std::vector<ExpectedRecord> records;
};

lp::UsbDeviceFacts facts(uint16_t product_id, uint16_t bcd_device, bool high_speed, std::string serial,
                         std::string product, std::vector<uint8_t> ports = {1, 4}) {
  return {0x0403,           product_id, bcd_device,        3,
          std::move(ports), high_speed, std::move(serial), std::move(product)};
}

const std::string SERIAL_14 = "ABCDEFGHIJKLMN";
const std::string SERIAL_15 = SERIAL_14 + "O";
const std::string SERIAL_16 = SERIAL_15 + "P";
const std::string PRODUCT_61(61, 'd');
const std::string PRODUCT_63(63, 'd');
const std::string PRODUCT_64(64, 'd');

const ChipCase CHIP_CASES[] = {
    {"FT2232D_channel_A_only",
     facts(0x6010, 0x0500, false, "FT000001", "Dual RS232"),
     0,
     lp::DEVICE_TYPE_2232C,
     {{0, 0x0314000A, "FT000001A", "Dual RS232 A"}}},
    {"FT2232H_both_channels",
     facts(0x6010, 0x0700, true, "FT123456", "Dual RS232-HS"),
     0,
     lp::DEVICE_TYPE_2232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "FT123456A", "Dual RS232-HS A"},
      {FT_FLAGS_HISPEED, 0x0314000B, "FT123456B", "Dual RS232-HS B"}}},
    {"FT4232H_channels_A_and_B",
     facts(0x6011, 0x0800, true, "FT4Q", "Quad RS232-HS"),
     0,
     lp::DEVICE_TYPE_4232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "FT4QA", "Quad RS232-HS A"},
      {FT_FLAGS_HISPEED, 0x0314000B, "FT4QB", "Quad RS232-HS B"}}},
    {"FT232H_no_letter",
     facts(0x6014, 0x0900, true, "FTH1", "Single RS232-HS"),
     0,
     lp::DEVICE_TYPE_232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "FTH1", "Single RS232-HS"}}},
    {"opened_flag_per_interface",
     facts(0x6010, 0x0700, true, "FT123456", "Dual RS232-HS"),
     0b10,
     lp::DEVICE_TYPE_2232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "FT123456A", "Dual RS232-HS A"},
      {FT_FLAGS_HISPEED | FT_FLAGS_OPENED, 0x0314000B, "FT123456B", "Dual RS232-HS B"}}},
    {"opened_bit_of_a_non_MPSSE_interface_ignored",
     facts(0x6011, 0x0800, false, "Q", "Quad"),
     0b1100,
     lp::DEVICE_TYPE_4232H,
     {{0, 0x0314000A, "QA", "Quad A"}, {0, 0x0314000B, "QB", "Quad B"}}},
    {"unreadable_strings_still_listed",
     facts(0x6010, 0x0700, true, "", ""),
     0,
     lp::DEVICE_TYPE_2232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "", ""}, {FT_FLAGS_HISPEED, 0x0314000B, "", ""}}},
    {"letter_fits_exactly",
     facts(0x6010, 0x0700, true, SERIAL_14, PRODUCT_61),
     0,
     lp::DEVICE_TYPE_2232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "ABCDEFGHIJKLMNA", PRODUCT_61 + " A"},
      {FT_FLAGS_HISPEED, 0x0314000B, "ABCDEFGHIJKLMNB", PRODUCT_61 + " B"}}},
    {"long_strings_cut_before_the_letter",
     facts(0x6010, 0x0700, true, SERIAL_15, PRODUCT_63),
     0,
     lp::DEVICE_TYPE_2232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, "ABCDEFGHIJKLMNA", PRODUCT_61 + " A"},
      {FT_FLAGS_HISPEED, 0x0314000B, "ABCDEFGHIJKLMNB", PRODUCT_61 + " B"}}},
    {"single_interface_fills_its_fields",
     facts(0x6014, 0x0900, true, SERIAL_15, PRODUCT_63),
     0,
     lp::DEVICE_TYPE_232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, SERIAL_15, PRODUCT_63}}},
    {"single_interface_cut_to_its_fields",
     facts(0x6014, 0x0900, true, SERIAL_16, PRODUCT_64),
     0,
     lp::DEVICE_TYPE_232H,
     {{FT_FLAGS_HISPEED, 0x0314000A, SERIAL_15, PRODUCT_63}}},
    {"FT232R_not_listed", facts(0x6001, 0x0600, false, "A1", "FT232R USB UART"), 0, 0, {}},
    {"FT_X_not_listed", facts(0x6015, 0x1000, false, "X1", "FT230X Basic UART"), 0, 0, {}},
    {"FT232BM_not_listed", facts(0x6001, 0x0400, false, "B1", "USB <-> Serial"), 0, 0, {}},
    {"unknown_release_not_listed", facts(0x6010, 0x0701, true, "U1", "Dual"), 0, 0, {}},
    {"deepest_path_listed",
     facts(0x6014, 0x0900, false, "D", "Deep", {1, 2, 3, 4, 5}),
     0,
     lp::DEVICE_TYPE_232H,
     {{0, 0x0312345A, "D", "Deep"}}},
    {"path_too_deep_listed_by_position",
     facts(0x6014, 0x0900, true, "D", "Deep", {1, 2, 3, 4, 5, 6}),
     0,
     lp::DEVICE_TYPE_232H,
     {{FT_FLAGS_HISPEED, 0x0000001A, "D", "Deep"}}},
    {"port_above_15_listed_by_position",
     facts(0x6010, 0x0700, true, "P", "Dual", {16}),
     0b01,
     lp::DEVICE_TYPE_2232H,
     {{FT_FLAGS_HISPEED | FT_FLAGS_OPENED, 0x0000001A, "PA", "Dual A"},
      {FT_FLAGS_HISPEED, 0x0000002B, "PB", "Dual B"}}},
};

void PrintTo(const ChipCase& c, std::ostream* out) { *out << c.name; }

class ChipRecords : public testing::TestWithParam<ChipCase> {};

TEST_P(ChipRecords, OneRecordPerMpsseInterface) {
  const ChipCase& c = GetParam();
  const std::vector<FT_DEVICE_LIST_INFO_NODE> records =
      lp::list_devices({{c.device, c.opened_interfaces}}).records;
  ASSERT_EQ(records.size(), c.records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const FT_DEVICE_LIST_INFO_NODE& got = records[i];
    const ExpectedRecord& want = c.records[i];
    EXPECT_EQ(got.Flags, want.flags);
    EXPECT_EQ(got.Type, c.type);
    EXPECT_EQ(got.ID, (uint32_t{c.device.vendor_id} << 16) | c.device.product_id);
    EXPECT_EQ(got.LocId, want.loc_id);
    // Each field ends in a NUL inside it, and nothing follows the NUL.
    ASSERT_EQ(got.SerialNumber[sizeof got.SerialNumber - 1], '\0');
    ASSERT_EQ(got.Description[sizeof got.Description - 1], '\0');
    EXPECT_EQ(std::string(got.SerialNumber), want.serial);
    EXPECT_EQ(std::string(got.Description), want.description);
    for (size_t at = std::strlen(got.Description); at < sizeof got.Description; ++at) {
      EXPECT_EQ(got.Description[at], '\0') << at;
    }
    EXPECT_EQ(got.ftHandle, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipRecords, testing::ValuesIn(CHIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The listed interface opens again: each record's LocId names its device's
// bus, path and interface, or its own position in the list, and the list
// keeps each record's place.
TEST(ChipRecordsLocation, LocIdOfEachRecordDecodesToItsInterface) {
  for (const std::vector<uint8_t>& ports :
       {std::vector<uint8_t>{2, 7, 1}, std::vector<uint8_t>{2, 7, 1, 1, 3, 4}}) {
    const lp::UsbDeviceFacts device = facts(0x6011, 0x0800, true, "S", "Quad", ports);
    const lp::DeviceList list = lp::list_devices({{device, 0}});
    ASSERT_EQ(list.records.size(), 2u);
    ASSERT_EQ(list.places.size(), 2u);
    for (unsigned i = 0; i < list.records.size(); ++i) {
      const lp::UsbLocation place{device.bus, device.ports, i};
      EXPECT_EQ(list.places[i], place);
      const lp::DecodedLocation decoded = ports.size() <= lp::LOCATION_MAX_DEPTH
                                              ? lp::DecodedLocation{place}
                                              : lp::DecodedLocation{lp::ListedRecord{i, i}};
      EXPECT_EQ(lp::decode_location(list.records[i].LocId), decoded) << std::hex << list.records[i].LocId;
    }
  }
}

// --- the list ---------------------------------------------------------------

// Devices in the order USB reported them, and the list they give: sorted by
// bus, then port path, then channel, whatever that order was.
struct ListOrderCase {
  const char* name;
  std::vector<lp::UsbDeviceFacts> devices;
  std::vector<uint32_t> loc_ids;  // of the records, in list order
};

lp::UsbDeviceFacts dual_at(uint8_t bus, std::vector<uint8_t> ports) {
  lp::UsbDeviceFacts device = facts(0x6010, 0x0700, true, "S", "Dual", std::move(ports));
  device.bus = bus;
  return device;
}
lp::UsbDeviceFacts single_at(uint8_t bus, std::vector<uint8_t> ports) {
  lp::UsbDeviceFacts device = facts(0x6014, 0x0900, true, "T", "Single", std::move(ports));
  device.bus = bus;
  return device;
}

const ListOrderCase LIST_ORDER_CASES[] = {
    {"last_port_first", {single_at(1, {3}), dual_at(1, {2})}, {0x0120000A, 0x0120000B, 0x0130000A}},
    {"highest_bus_first", {single_at(2, {1}), single_at(1, {4})}, {0x0140000A, 0x0210000A}},
    {"bus_before_port",
     {single_at(1, {9}), single_at(2, {1}), single_at(1, {1, 1})},
     {0x0111000A, 0x0190000A, 0x0210000A}},
    {"path_compared_a_level_at_a_time",
     {single_at(1, {2}), single_at(1, {1, 5}), single_at(1, {1, 4, 7})},
     {0x0114700A, 0x0115000A, 0x0120000A}},
    // Port 16 after port 2 and after port 15, though "16" sorts before "2" as text.
    {"ports_compared_as_numbers",
     {single_at(1, {16}), single_at(1, {15}), dual_at(1, {2})},
     {0x0120000A, 0x0120000B, 0x01F0000A, 0x0000004A}},
    // The listed form takes each record's own position in the sorted list.
    {"listed_forms_take_their_positions",
     {dual_at(1, {1, 2, 3, 4, 5, 6}), single_at(1, {1, 2, 3, 4, 5}), dual_at(1, {17})},
     {0x0112345A, 0x0000002A, 0x0000003B, 0x0000004A, 0x0000005B}},
    {"a_chip_without_MPSSE_takes_no_position",
     {facts(0x6001, 0x0600, false, "R", "FT232R USB UART", {1}), single_at(1, {16}), single_at(3, {1})},
     {0x0000001A, 0x0310000A}},
};

void PrintTo(const ListOrderCase& c, std::ostream* out) { *out << c.name; }

class ListOrder : public testing::TestWithParam<ListOrderCase> {};

TEST_P(ListOrder, SortedByBusThenPortPathThenChannel) {
  const ListOrderCase& c = GetParam();
  std::vector<lp::ListedDevice> devices;
  for (const lp::UsbDeviceFacts& device : c.devices) devices.push_back({device, 0});
  const lp::DeviceList list = lp::list_devices(devices);
  std::vector<uint32_t> loc_ids;
  for (const FT_DEVICE_LIST_INFO_NODE& record : list.records) loc_ids.push_back(record.LocId);
  EXPECT_EQ(loc_ids, c.loc_ids);
  ASSERT_EQ(list.places.size(), list.records.size());
  for (size_t i = 0; i < list.records.size(); ++i) {
    const std::optional<lp::DecodedLocation> decoded = lp::decode_location(list.records[i].LocId);
    ASSERT_TRUE(decoded.has_value());
    if (const auto* place = std::get_if<lp::UsbLocation>(&*decoded)) {
      EXPECT_EQ(*place, list.places[i]) << i;
    } else {
      EXPECT_EQ(std::get<lp::ListedRecord>(*decoded),
                (lp::ListedRecord{static_cast<uint32_t>(i), list.places[i].interface_index}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListOrder, testing::ValuesIn(LIST_ORDER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- USB IDs searched -------------------------------------------------------

TEST(UsbIds, ReadsEveryEntryOfAWellFormedValue) {
  struct Case {
    const char* value;
    std::vector<lp::UsbId> ids;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"0403:8a98", {{0x0403, 0x8A98}}},
      {"0403:8A98,9999:0001", {{0x0403, 0x8A98}, {0x9999, 0x0001}}},
      {"aBcD:EfFf,0000:0000,0403:6010", {{0xABCD, 0xEFFF}, {0x0000, 0x0000}, {0x0403, 0x6010}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    const lp::AddedUsbIds added = lp::parse_usb_ids(c.value);
    EXPECT_EQ(added.malformed, std::nullopt);
    EXPECT_EQ(added.ids, c.ids);
  }
}

TEST(UsbIds, NamesTheFirstEntryThatIsNotAnId) {
  struct Case {
    const char* value;
    const char* malformed;
  };
  const Case cases[] = {
      {"0403", "0403"},
      {"0403:", "0403:"},
      {":6010", ":6010"},
      {"403:6010", "403:6010"},      // three digits
      {"04031:6010", "04031:6010"},  // five
      {"0403:60100", "0403:60100"},
      {"0403-6010", "0403-6010"},
      {"0403:601g", "0403:601g"},
      {"0x0403:0x6010", "0x0403:0x6010"},
      {"0403:6010:1", "0403:6010:1"},
      {"0403:6010;9999:0001", "0403:6010;9999:0001"},
      {"0403:6010,", ""},
      {",0403:6010", ""},
      {"0403:6010,,9999:0001", ""},
      {"0403:6010, 9999:0001", " 9999:0001"},
      {"0403:6010,9999:00012,1234:5678", "9999:00012"},
      {"0403:6010\n", "0403:6010?"},
      {"04\0013:\303\25110", "04?3:??10"},  // a control byte, and an e with an acute accent in UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const lp::AddedUsbIds added = lp::parse_usb_ids(c.value);
    EXPECT_EQ(added.malformed, std::optional<std::string>(c.malformed));
    EXPECT_TRUE(added.ids.empty());
  }
}

TEST(UsbIds, SearchesFtdisOwnIdsAndTheOnesAdded) {
  const std::vector<lp::UsbId> added = {{0x0403, 0x8A98}, {0x9999, 0x0001}};
  struct Case {
    lp::UsbId id;
    bool without_added;
    bool with_added;
  };
  const Case cases[] = {
      {{0x0403, 0x6010}, true, true},  {{0x0403, 0x6011}, true, true},   {{0x0403, 0x6014}, true, true},
      {{0x0403, 0x6001}, true, true},  {{0x0403, 0x6015}, true, true},   {{0x0403, 0x8A98}, false, true},
      {{0x9999, 0x0001}, false, true}, {{0x9999, 0x6010}, false, false}, {{0x0404, 0x6010}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id.vendor_id) + ":" + std::to_string(c.id.product_id));
    EXPECT_EQ(lp::id_searched(c.id, {}), c.without_added);
    EXPECT_EQ(lp::id_searched(c.id, added), c.with_added);
  }
}

// --- library version --------------------------------------------------------

TEST(LibraryVersion, WritesEachPartAsDecimalDigits) {
  struct Case {
    int major, minor, micro;
    uint32_t word;
  };
  const Case cases[] = {
      {1, 5, 0, 0x00010500},    {3, 1, 15, 0x00030115},  {0, 0, 0, 0x00000000},   {1, 10, 9, 0x00011009},
      {99, 99, 99, 0x00999999}, {100, 5, 0, 0x00990500}, {1, 250, 1, 0x00019901}, {-1, 5, -7, 0x00000500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lp::encode_library_version(c.major, c.minor, c.micro), c.word)
        << c.major << "." << c.minor << "." << c.micro;
  }
}

// --- status codes -----------------------------------------------------------

TEST(StatusFromLibftdi, MapsEachCallsErrors) {
  using Call = lp::LibftdiCall;
  struct Case {
    Call call;
    int result;
    FT_STATUS status;
  };
  const Case cases[] = {
      {Call::Init, 0, FT_OK},
      {Call::Init, -1, FT_INSUFFICIENT_RESOURCES},
      {Call::Init, -2, FT_INSUFFICIENT_RESOURCES},
      {Call::Init, -3, FT_DEVICE_NOT_FOUND},
      {Call::ListDevices, 2, FT_OK},
      {Call::ListDevices, -11, FT_INSUFFICIENT_RESOURCES},  // libusb: out of memory
      {Call::ListDevices, -1, FT_IO_ERROR},
      {Call::ListDevices, -99, FT_IO_ERROR},
      {Call::SetInterface, -1, FT_INVALID_PARAMETER},
      {Call::SetInterface, -2, FT_INVALID_HANDLE},
      {Call::SetInterface, -3, FT_DEVICE_NOT_OPENED},
      {Call::OpenDev, 0, FT_OK},
      {Call::OpenDev, -3, FT_DEVICE_NOT_OPENED},
      {Call::OpenDev, -4, FT_DEVICE_NOT_OPENED},  // permissions
      {Call::OpenDev, -5, FT_DEVICE_NOT_OPENED},  // claimed by another program
      {Call::OpenDev, -8, FT_DEVICE_NOT_OPENED},
      {Call::OpenDev, -12, FT_DEVICE_NOT_OPENED},
      {Call::Close, 0, FT_OK},
      {Call::Close, -1, FT_IO_ERROR},
      {Call::Close, -3, FT_INVALID_HANDLE},
      {Call::SetLatencyTimer, -1, FT_INVALID_PARAMETER},
      {Call::SetLatencyTimer, -2, FT_IO_ERROR},
      {Call::SetLatencyTimer, -3, FT_INVALID_HANDLE},
      {Call::GetLatencyTimer, -1, FT_IO_ERROR},
      {Call::GetLatencyTimer, -2, FT_INVALID_HANDLE},
      {Call::SetBitMode, -1, FT_IO_ERROR},
      {Call::SetBitMode, -2, FT_INVALID_HANDLE},
      {Call::Write, 64, FT_OK},
      {Call::Write, -1, FT_IO_ERROR},
      {Call::Write, -666, FT_INVALID_HANDLE},
      {Call::Read, 0, FT_OK},
      {Call::Read, -4, FT_IO_ERROR},  // libusb: no device, after an unplug
      {Call::Read, -9, FT_IO_ERROR},  // libusb: pipe
      {Call::Read, -666, FT_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lp::status_from_libftdi(c.call, c.result), c.status)
        << "call " << static_cast<int>(c.call) << ", result " << c.result;
  }
}

// --- reading ----------------------------------------------------------------

// One scripted call of ftdi_read_data: what it returns, the bytes it brings,
// and how long it takes.
struct ReadStep {
  int result;
  std::vector<uint8_t> bytes;
  uint64_t takes_ms;
};

// Plays a script of ftdi_read_data results on a clock that only moves when a
// read takes time. Past the end of the script every read brings nothing.
class ScriptedReads {
 public:
  ScriptedReads(std::vector<ReadStep> steps, uint64_t idle_ms)
      : steps_(std::move(steps)), idle_ms_(idle_ms) {}

  lp::ReadSome reader() {
    return [this](uint8_t* buffer, int count, unsigned timeout_ms) {
      timeouts_.push_back(timeout_ms);
      if (next_ >= steps_.size()) {
        now_ += idle_ms_;
        return 0;
      }
      const ReadStep& step = steps_[next_++];
      now_ += step.takes_ms;
      EXPECT_LE(step.bytes.size(), static_cast<size_t>(count));
      std::copy(step.bytes.begin(), step.bytes.end(), buffer);
      return step.result;
    };
  }
  lp::MillisecondClock clock() {
    return [this] { return now_; };
  }
  size_t calls() const { return timeouts_.size(); }
  const std::vector<unsigned>& timeouts() const { return timeouts_; }

 private:
  std::vector<ReadStep> steps_;
  uint64_t idle_ms_;
  size_t next_ = 0;
  uint64_t now_ = 1000;
  std::vector<unsigned> timeouts_;
};

struct ReadCase {
  const char* name;
  uint32_t count;
  uint32_t timeout_ms;
  std::vector<ReadStep> steps;
  FT_STATUS status;
  std::vector<uint8_t> delivered;
};

const ReadCase READ_CASES[] = {
    {"all_at_once", 3, 500, {{3, {1, 2, 3}, 1}}, FT_OK, {1, 2, 3}},
    {"in_pieces_across_empty_reads",
     4,
     500,
     {{1, {1}, 1}, {0, {}, 16}, {0, {}, 16}, {2, {2, 3}, 1}, {0, {}, 16}, {1, {4}, 1}},
     FT_OK,
     {1, 2, 3, 4}},
    {"libusb_time_out_means_keep_waiting", 2, 500, {{-7, {}, 100}, {2, {5, 6}, 1}}, FT_OK, {5, 6}},
    {"time_out_reports_what_came", 3, 100, {{2, {7, 8}, 1}}, FT_OK, {7, 8}},
    {"time_out_with_nothing", 1, 100, {}, FT_OK, {}},
    {"unplug_ends_the_read", 4, 500, {{1, {9}, 1}, {-4, {}, 1}}, FT_IO_ERROR, {9}},
    {"closed_context", 1, 500, {{-666, {}, 0}}, FT_INVALID_HANDLE, {}},
    {"no_time_out_waits_as_long_as_it_takes",
     1,
     0,
     {{0, {}, 60000}, {0, {}, 60000}, {-7, {}, 60000}, {1, {0xAA}, 1}},
     FT_OK,
     {0xAA}},
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadUntilDeadline : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadUntilDeadline, DeliversWhatCameBeforeTheEnd) {
  const ReadCase& c = GetParam();
  ScriptedReads reads(c.steps, 16);
  std::vector<uint8_t> buffer(c.count + 1, 0xEE);
  const lp::ReadOutcome outcome =
      lp::read_until_deadline(buffer.data(), c.count, c.timeout_ms, reads.reader(), reads.clock());
  EXPECT_EQ(outcome.status, c.status);
  ASSERT_EQ(outcome.got, c.delivered.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + outcome.got), c.delivered);
  EXPECT_EQ(buffer[c.count], 0xEE) << "wrote past the bytes asked for";
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadUntilDeadline, testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadUntilDeadlineLimits, NothingAskedReadsNothing) {
  ScriptedReads reads({}, 16);
  const lp::ReadOutcome outcome = lp::read_until_deadline(nullptr, 0, 500, reads.reader(), reads.clock());
  EXPECT_EQ(outcome.status, FT_OK);
  EXPECT_EQ(outcome.got, 0u);
  EXPECT_EQ(reads.calls(), 0u);
}

// No transfer may wait past the read's own deadline.
TEST(ReadUntilDeadlineLimits, EachTransferWaitsOnlyForWhatIsLeft) {
  ScriptedReads reads({{0, {}, 40}, {0, {}, 40}, {-7, {}, 19}, {0, {}, 1}}, 16);
  uint8_t byte = 0;
  lp::read_until_deadline(&byte, 1, 100, reads.reader(), reads.clock());
  EXPECT_EQ(reads.timeouts(), (std::vector<unsigned>{100, 60, 20, 1}));
}

TEST(ReadUntilDeadlineLimits, NoTimeOutGivesTransfersNoLimit) {
  ScriptedReads reads({{0, {}, 5}, {1, {1}, 5}}, 16);
  uint8_t byte = 0;
  lp::read_until_deadline(&byte, 1, 0, reads.reader(), reads.clock());
  EXPECT_EQ(reads.timeouts(), (std::vector<unsigned>{0, 0}));
}

// A transfer that outlasts the time-out ends the read with what it brought.
TEST(ReadUntilDeadlineLimits, StopsAfterATransferThatOutlastsTheTimeOut) {
  ScriptedReads reads({{1, {0x42}, 200}}, 16);
  uint8_t bytes[2] = {};
  const lp::ReadOutcome outcome = lp::read_until_deadline(bytes, 2, 1, reads.reader(), reads.clock());
  EXPECT_EQ(outcome.status, FT_OK);
  EXPECT_EQ(outcome.got, 1u);
  EXPECT_EQ(reads.calls(), 1u);
}

}  // namespace
