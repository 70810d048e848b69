// The libftdi1 stand-in itself, on whatever USB this machine has: the checks
// hold with no adapter attached and with any number of them, and none opens
// a device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "link/d2xx.h"
#include "platform/libftdi/mapping.h"

namespace lp = libftdi_platform;

namespace {

FT_HANDLE handle_from_number(uintptr_t number) { return reinterpret_cast<FT_HANDLE>(number); }

// No handle was ever opened by this binary, so none of these is one.
const FT_HANDLE NOT_HANDLES[] = {nullptr, handle_from_number(1), handle_from_number(2),
                                 handle_from_number(UINTPTR_MAX)};

TEST(LibftdiHandles, EveryOperationRefusesAHandleThatIsNotOpen) {
  for (const FT_HANDLE handle : NOT_HANDLES) {
    SCOPED_TRACE(handle);
    uint8_t latency = 0;
    uint8_t bytes[4] = {};
    uint32_t moved = 99;
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_GetLatencyTimer(handle, &latency), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetTimeouts(handle, 100, 100), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_SetBitMode(handle, 0, 2), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Write(handle, bytes, sizeof bytes, &moved), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Read(handle, bytes, sizeof bytes, &moved), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
  }
}

TEST(LibftdiOpen, OpensOnlyByLocation) {
  FT_HANDLE handle = nullptr;
  const uint32_t loc_id = 0x0110000A;
  for (const uint32_t flags : {0u, 1u, 2u, 3u, 5u, 8u, FT_OPEN_BY_LOCATION | 0x80000000u}) {
    EXPECT_EQ(FT_OpenEx(reinterpret_cast<void*>(uintptr_t{loc_id}), flags, &handle), FT_INVALID_PARAMETER)
        << flags;
  }
  EXPECT_EQ(FT_OpenEx(reinterpret_cast<void*>(uintptr_t{loc_id}), FT_OPEN_BY_LOCATION, nullptr),
            FT_INVALID_PARAMETER);
  EXPECT_EQ(handle, nullptr);
}

TEST(LibftdiOpen, UnknownLocationIsNotFound) {
  const uintptr_t unknown[] = {
      0,                            // no location writes this
      0x0110000E,                   // nor this: no channel E
      0xFFFFFFFD,                   // bus 255, five hubs deep, all at port 15: no real machine
      0x00FFFFFA,                   // the last record the listed form holds: no list is that long
      uintptr_t{0xFFFFFFFF} + 0xB,  // wider than a LocId
  };
  for (const uintptr_t value : unknown) {
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_OpenEx(reinterpret_cast<void*>(value), FT_OPEN_BY_LOCATION, &handle), FT_DEVICE_NOT_FOUND)
        << std::hex << value;
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(LibftdiDeviceList, ListsOnlyMpsseInterfacesWithWellFormedRecords) {
  uint32_t count = 12345;
  ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
  std::vector<FT_DEVICE_LIST_INFO_NODE> records(count + 1);
  uint32_t listed = 12345;
  ASSERT_EQ(FT_GetDeviceInfoList(records.data(), &listed), FT_OK);
  EXPECT_EQ(listed, count);
  for (uint32_t i = 0; i < listed && i < count; ++i) {
    const FT_DEVICE_LIST_INFO_NODE& record = records[i];
    SCOPED_TRACE(record.LocId);
    EXPECT_TRUE(record.Type == lp::DEVICE_TYPE_2232C || record.Type == lp::DEVICE_TYPE_2232H ||
                record.Type == lp::DEVICE_TYPE_4232H || record.Type == lp::DEVICE_TYPE_232H);
    EXPECT_EQ(record.ID >> 16, 0x0403u);
    EXPECT_EQ(record.Flags & ~(FT_FLAGS_OPENED | FT_FLAGS_HISPEED), 0u);
    EXPECT_TRUE(lp::decode_location(record.LocId).has_value());
    EXPECT_EQ(record.SerialNumber[sizeof record.SerialNumber - 1], '\0');
    EXPECT_EQ(record.Description[sizeof record.Description - 1], '\0');
  }
}

TEST(LibftdiDeviceList, RefusesMissingPointers) {
  FT_DEVICE_LIST_INFO_NODE record{};
  uint32_t count = 0;
  EXPECT_EQ(FT_CreateDeviceInfoList(nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetDeviceInfoList(nullptr, &count), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetDeviceInfoList(&record, nullptr), FT_INVALID_PARAMETER);
  EXPECT_EQ(FT_GetLibraryVersion(nullptr), FT_INVALID_PARAMETER);
}

// The word must print as a version: every hex digit a decimal one.
TEST(LibftdiLibraryVersion, ReadsAsDecimalDigits) {
  uint32_t version = 0xFFFFFFFF;
  ASSERT_EQ(FT_GetLibraryVersion(&version), FT_OK);
  EXPECT_EQ(version >> 24, 0u);
  EXPECT_NE(version >> 16, 0u) << "libftdi1 has no major version 0";
  for (unsigned shift = 0; shift < 24; shift += 4)
    EXPECT_LE((version >> shift) & 0xF, 9u) << std::hex << version;
}

TEST(LibftdiSleep, SleepsAtLeastAsLongAsAsked) {
  const auto start = std::chrono::steady_clock::now();
  host_sleep_ms(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
