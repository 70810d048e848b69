// What adapter_open prints before it opens the device: the library version
// line, one line per device up to the count the library gave back, and the
// FT Error lines with the failing call's status, compared exactly; and which
// device it opens.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "link/adapter.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tests/support.h"

namespace {

using Devices = std::vector<sim::DeviceRecord>;

struct FailedCall {
  sim::Op op;
  FT_STATUS status;
};

struct ListingCase {
  const char* name;
  uint32_t version = 0x00030216;
  Devices devices{};
  std::optional<uint32_t> reported_count{};
  std::optional<FailedCall> failed_call{};
  int result = 0;
  std::string out{};
  std::string err{};
};

// The largest status the library can return: printed as a signed number it
// would come out as -1.
constexpr FT_STATUS LARGEST_STATUS = 0xFFFFFFFF;

// Vendor and product IDs with hex letters, and zeros that only padding shows.
const Devices LETTERED = {
    {.flags = 2, .type = 6, .id = 0xABCDEF12, .loc_id = 0x2111, .serial = "S1", .description = "One"},
    {.flags = 0, .type = 7, .id = 0x0A0B00FC, .loc_id = 0x2112, .serial = "S2", .description = "Two"},
    {.flags = 3, .type = 5, .id = 0xFEDC0BA9, .loc_id = 0x30, .serial = "S3", .description = "Three"},
};
const std::string LETTERED_LINES[] = {
    "HC 2232H ABCD EF12 8465 S1 'One'\n",
    "LC 4232H 0A0B 00FC 8466 S2 'Two'\n",
    "HO 232R FEDC 0BA9 48 S3 'Three'\n",
};

const std::string VERSION_LINE = "Library Version 3.02.16\n";

const ListingCase LISTING_CASES[] = {
    {.name = "MajorFieldIsTheWholeUpperHalf",
     .version = 0x12345678,
     .devices = {LETTERED[0]},
     .out = "Library Version 1234.56.78\n" + LETTERED_LINES[0]},
    {.name = "HexLettersAreUpperCase",
     .version = 0xBEEFCAFE,
     .devices = LETTERED,
     .out = "Library Version BEEF.CA.FE\n" + LETTERED_LINES[0] + LETTERED_LINES[1] + LETTERED_LINES[2]},
    {.name = "MinorAndBuildArePaddedMajorIsNot",
     .version = 0x000A0B0C,
     .result = 1,
     .out = "Library Version A.0B.0C\n",
     .err = "No FTDI devices detected.\n"},
    {.name = "ReportedCountOneBelowTheList",
     .devices = LETTERED,
     .reported_count = 2,
     .out = VERSION_LINE + LETTERED_LINES[0] + LETTERED_LINES[1]},
    {.name = "ReportedCountOfOne",
     .devices = LETTERED,
     .reported_count = 1,
     .out = VERSION_LINE + LETTERED_LINES[0]},
    {.name = "VersionFailsWithLargestStatus",
     .devices = LETTERED,
     .failed_call = FailedCall{sim::Op::GetLibraryVersion, LARGEST_STATUS},
     .result = -1,
     .err = "FT Error 4294967295: Failed to retrieve library version.\n"},
    {.name = "DeviceCountFailsWithLargestStatus",
     .devices = LETTERED,
     .failed_call = FailedCall{sim::Op::CreateDeviceInfoList, LARGEST_STATUS},
     .result = -1,
     .out = VERSION_LINE,
     .err = "FT Error 4294967295: Failed to retrieve device list.\n"},
    {.name = "DeviceInfoFailsWithLargestStatus",
     .devices = LETTERED,
     .failed_call = FailedCall{sim::Op::GetDeviceInfoList, LARGEST_STATUS},
     .result = -1,
     .out = VERSION_LINE,
     .err = "FT Error 4294967295: Failed to retrieve device info.\n"},
    {.name = "OpenFailsWithLargestStatus",
     .devices = LETTERED,
     .failed_call = FailedCall{sim::Op::OpenEx, LARGEST_STATUS},
     .result = -1,
     .out = VERSION_LINE + LETTERED_LINES[0] + LETTERED_LINES[1] + LETTERED_LINES[2],
     .err = "FT Error 4294967295: Failed to open device.\n"},
    {.name = "OpenFailsWithTopBitStatus",
     .devices = {LETTERED[0]},
     .failed_call = FailedCall{sim::Op::OpenEx, 0x80000000},
     .result = -1,
     .out = VERSION_LINE + LETTERED_LINES[0],
     .err = "FT Error 2147483648: Failed to open device.\n"},
};

[[noreturn]] void throw_link_exit(int exit_status) { throw LinkExit{exit_status}; }

class AdapterOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_system_state();
    sim::reset();
    set_link_exit_handler(throw_link_exit);
  }
  void TearDown() override {
    reset_system_state();
    sim::reset();
  }
};

class DeviceListing : public AdapterOpen, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(DeviceListing, PrintsExactly) {
  const ListingCase& c = GetParam();
  sim::set_library_version(c.version);
  sim::set_devices(c.devices);
  sim::set_reported_device_count(c.reported_count);
  if (c.failed_call) sim::fail_call(c.failed_call->op, 1, c.failed_call->status);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int result = 2;
  try {
    result = adapter_open();
  } catch (const LinkExit&) {
    ADD_FAILURE() << "the set-up ended in link_fail";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
  // The first record is the one opened, whatever count the library gave back.
  if (result == 0) {
    EXPECT_EQ(sim::opened_location(), c.devices.front().loc_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceListing, ::testing::ValuesIn(LISTING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// SELVOR_DEVICE: which listed record is opened. The device lines are
// printed as without it; a value that no listed record matches, or more than
// one, opens nothing.
struct ChoiceCase {
  const char* name;
  const char* value;  // nullptr: unset
  std::optional<uint32_t> reported_count{};
  std::optional<uint32_t> opened{};  // the LocId opened; none: no record, or several, match
  unsigned matches = 0;              // when several match: how many
  const char* shown = nullptr;       // the value as the message quotes it; nullptr: as it is
};

// A serial number that fills its 16-byte field, so that the library hands it
// out without a terminating NUL.
const char FULL_SERIAL[] = "FULLSERIAL012345";

// Fields equal to other records' fields of another kind, a serial number
// that two adapters share, and a description that three share (one of them
// with it as its serial number too), so that every record a value matches
// counts, each once.
const Devices CROSSED = {
    {.flags = 2,
     .type = 6,
     .id = 0x04036010,
     .loc_id = 0x0120000A,
     .serial = "FT7ZQ1KXA",
     .description = "Dual A"},
    {.flags = 2,
     .type = 6,
     .id = 0x04036010,
     .loc_id = 0x0120000B,
     .serial = "8465",
     .description = "FT7ZQ1KXA"},
    {.flags = 2, .type = 8, .id = 0x04036014, .loc_id = 0x2111, .serial = FULL_SERIAL, .description = "#2"},
    {.flags = 0, .type = 4, .id = 0x04036010, .loc_id = 0x30, .serial = "S4", .description = "0x120000b"},
    {.flags = 2, .type = 8, .id = 0x04036014, .loc_id = 0x40, .serial = "CLONE", .description = "Single RS232-HS"},
    {.flags = 2, .type = 8, .id = 0x04036014, .loc_id = 0x41, .serial = "CLONE", .description = "Single RS232-HS"},
    {.flags = 2,
     .type = 8,
     .id = 0x04036014,
     .loc_id = 0x42,
     .serial = "Single RS232-HS",
     .description = "Single RS232-HS"},
};
const std::string CROSSED_LINES[] = {
    "HC 2232H 0403 6010 18874378 FT7ZQ1KXA 'Dual A'\n",
    "HC 2232H 0403 6010 18874379 8465 'FT7ZQ1KXA'\n",
    "HC 232H 0403 6014 8465 FULLSERIAL012345 '#2'\n",
    "LC 2232C 0403 6010 48 S4 '0x120000b'\n",
    "HC 232H 0403 6014 64 CLONE 'Single RS232-HS'\n",
    "HC 232H 0403 6014 65 CLONE 'Single RS232-HS'\n",
    "HC 232H 0403 6014 66 Single RS232-HS 'Single RS232-HS'\n",
};

const ChoiceCase CHOICE_CASES[] = {
    {.name = "UnsetOpensTheFirst", .value = nullptr, .opened = 0x0120000A},
    {.name = "EmptyOpensTheFirst", .value = "", .opened = 0x0120000A},
    {.name = "SerialNumber", .value = "S4", .opened = 0x30},
    {.name = "SerialNumberFillingItsField", .value = FULL_SERIAL, .opened = 0x2111},
    {.name = "SerialNumberIsNotMatchedByAPrefix", .value = "FULLSERIAL01234"},
    {.name = "SerialNumberCaseCounts", .value = "ft7zq1kxa"},
    {.name = "Description", .value = "Dual A", .opened = 0x0120000A},
    {.name = "SerialNumberAndALaterDescription", .value = "FT7ZQ1KXA", .matches = 2},
    {.name = "SerialNumberOfDigitsAndALaterLocation", .value = "8465", .matches = 2},
    {.name = "LocationAndALaterDescription", .value = "0x120000b", .matches = 2},
    {.name = "SerialNumberOfTwoAdapters", .value = "CLONE", .matches = 2},
    {.name = "DescriptionOfThreeAdapters", .value = "Single RS232-HS", .matches = 3},
    {.name = "LocationTellsTwinsApart", .value = "0x41", .opened = 0x41},
    {.name = "RecordNumberTellsTwinsApart", .value = "#5", .opened = 0x40},
    {.name = "SerialNumberOfTwoOnlyOneListed", .value = "FT7ZQ1KXA", .reported_count = 1, .opened = 0x0120000A},
    {.name = "ControlBytesShownAsQuestionMarks", .value = "A\x1b[2J\tB", .shown = "A?[2J?B"},
    {.name = "NonAsciiBytesShownAsQuestionMarks", .value = "CLONE\xc3\xa9", .shown = "CLONE??"},
    {.name = "LocationAsListedInDecimal", .value = "18874379", .opened = 0x0120000B},
    {.name = "LocationInDecimalShort", .value = "48", .opened = 0x30},
    {.name = "LocationInDecimalWithLeadingZeros", .value = "00048", .opened = 0x30},
    {.name = "LocationInDecimalAbove32Bits", .value = "4294967344"},
    {.name = "LocationInDecimalWithASign", .value = "+48"},
    {.name = "LocationInHexWithPrefixAndLeadingZero", .value = "0x0120000A", .opened = 0x0120000A},
    {.name = "LocationInHexUpperCase", .value = "0X120000A", .opened = 0x0120000A},
    {.name = "LocationInHexShort", .value = "0x30", .opened = 0x30},
    {.name = "HexDigitsWithoutPrefixAreNoLocation", .value = "120000A"},
    {.name = "DigitsWithoutPrefixAreNotHex", .value = "30"},
    {.name = "LocationInHexAbove32Bits", .value = "0x100002111"},
    {.name = "PrefixAlone", .value = "0x"},
    {.name = "FirstRecordNumber", .value = "#1", .opened = 0x0120000A},
    {.name = "RecordNumberNotADescription", .value = "#2", .opened = 0x0120000B},
    {.name = "LastRecordNumber", .value = "#7", .opened = 0x42},
    {.name = "RecordNumberZero", .value = "#0"},
    {.name = "RecordNumberPastTheList", .value = "#8"},
    {.name = "RecordNumberNotANumber", .value = "#1a"},
    {.name = "RecordNumberAbove32Bits", .value = "#4294967297"},
    {.name = "MarkAlone", .value = "#"},
    {.name = "RecordNumberPastTheReportedCount", .value = "#3", .reported_count = 2},
    {.name = "SerialNumberPastTheReportedCount", .value = FULL_SERIAL, .reported_count = 2},
};

// A case shows as its name in test listings.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class DeviceChoice : public AdapterOpen, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  void TearDown() override {
    unsetenv("SELVOR_DEVICE");
    AdapterOpen::TearDown();
  }
};

TEST_P(DeviceChoice, OpensTheChosenRecordOrNone) {
  const ChoiceCase& c = GetParam();
  if (c.value != nullptr) setenv("SELVOR_DEVICE", c.value, 1);
  sim::set_devices(CROSSED);
  sim::set_reported_device_count(c.reported_count);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int result = 2;
  try {
    result = adapter_open();
  } catch (const LinkExit&) {
    ADD_FAILURE() << "the set-up ended in link_fail";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  std::string listing = VERSION_LINE;
  for (size_t i = 0; i < c.reported_count.value_or(CROSSED.size()); ++i) listing += CROSSED_LINES[i];
  if (c.opened) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(sim::open_count(), 1u);
    EXPECT_EQ(sim::opened_location(), *c.opened);
  } else {
    const std::string shown = c.shown != nullptr ? c.shown : c.value;
    EXPECT_EQ(result, -1);
    if (c.matches == 0) {
      EXPECT_EQ(err, "No FTDI device matches SELVOR_DEVICE=" + shown + ".\n");
    } else {
      EXPECT_EQ(err, std::to_string(c.matches) + " FTDI devices match SELVOR_DEVICE=" + shown +
                         "; their locations (or #N) tell them apart.\n");
    }
    EXPECT_EQ(sim::open_count(), 0u);
  }
  EXPECT_EQ(out, listing);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceChoice, ::testing::ValuesIn(CHOICE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
