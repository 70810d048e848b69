// What adapter_open prints before it opens the device: the library version
// line, one line per device up to the count the library gave back, and the
// FT Error lines with the failing call's status, compared exactly.
#include <gtest/gtest.h>

#include <cstdint>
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

class DeviceListing : public ::testing::TestWithParam<ListingCase> {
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

}  // namespace
