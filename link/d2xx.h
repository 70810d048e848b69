// The D2XX operations that selvor calls, declared in our own words from the
// library's published interface. Which library answers them is chosen when the
// program is linked: FTDI's own, the libftdi1 stand-in, or the simulator.
#pragma once

#include <cstdint>

// The library uses the standard Windows calling convention on 32-bit Windows
// and the plain C convention everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define FT_API __stdcall
#else
#define FT_API
#endif

// The library's words are 32 bits wide on every platform (DWORD and ULONG on
// Windows, unsigned int on Linux), never a Linux 64-bit unsigned long.
using FT_STATUS = uint32_t;
using FT_HANDLE = void*;

// Status codes, numbered in the library's order.
enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_NOT_SUPPORTED = 17,
  FT_OTHER_ERROR = 18,
};

// FT_OpenEx flag: the first argument carries a device's LocId as its value.
constexpr uint32_t FT_OPEN_BY_LOCATION = 4;

// Bits of FT_DEVICE_LIST_INFO_NODE::Flags.
constexpr uint32_t FT_FLAGS_OPENED = 1;
constexpr uint32_t FT_FLAGS_HISPEED = 2;

// Values of FT_DEVICE_LIST_INFO_NODE::Type: the chips that have an MPSSE
// engine.
constexpr uint32_t DEVICE_TYPE_2232C = 4;  // FT2232C and FT2232D alike
constexpr uint32_t DEVICE_TYPE_2232H = 6;
constexpr uint32_t DEVICE_TYPE_4232H = 7;
constexpr uint32_t DEVICE_TYPE_232H = 8;

// One record of the library's device list, fields in the library's order.
// 100 bytes with 32-bit pointers, 104 with 64-bit ones.
struct FT_DEVICE_LIST_INFO_NODE {
  uint32_t Flags;
  uint32_t Type;
  uint32_t ID;  // USB vendor ID in the upper 16 bits, product ID in the lower
  uint32_t LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};
static_assert(sizeof(FT_DEVICE_LIST_INFO_NODE) == (sizeof(void*) == 4 ? 100 : 104));

extern "C" {

FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version);
FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count);
FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* device_count);
FT_STATUS FT_API FT_OpenEx(void* argument, uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t milliseconds);
FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* milliseconds);
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms);
FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
FT_STATUS FT_API FT_Write(FT_HANDLE handle, void* bytes, uint32_t count, uint32_t* written);
FT_STATUS FT_API FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* got);
FT_STATUS FT_API FT_Close(FT_HANDLE handle);

// The host's millisecond sleep. It belongs to the same seam, so that the
// simulator can see every wait without taking it.
void host_sleep_ms(uint32_t milliseconds);

}  // extern "C"
