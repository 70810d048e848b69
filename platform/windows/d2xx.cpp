// The D2XX operations of link/d2xx.h answered by FTDI's FTD2XX.dll, and the
// host sleep, for selvor on Windows.
//
// The library is loaded on the first D2XX call, not when the program starts:
// the command line and the file are checked first, as on every platform, and
// a machine without FTDI's driver gets a message and exit status 3 instead of
// the Windows loader's dialog. Every operation is found by its exported name;
// ordinals differ between versions of the library.
//
// Every call, and every sleep, is written to the wire log that SELVOR_WIRE_LOG
// names (platform/wire). The log is asked for before the library is loaded,
// so that a log file that cannot be written ends the run before anything else.
#include "link/d2xx.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "link/interrupt.h"
#include "platform/wire/wire_log_file.h"

namespace {

constexpr wchar_t LIBRARY_FILE[] = L"FTD2XX.dll";

enum Entry {
  ENTRY_GET_LIBRARY_VERSION,
  ENTRY_CREATE_DEVICE_INFO_LIST,
  ENTRY_GET_DEVICE_INFO_LIST,
  ENTRY_OPEN_EX,
  ENTRY_SET_LATENCY_TIMER,
  ENTRY_GET_LATENCY_TIMER,
  ENTRY_SET_TIMEOUTS,
  ENTRY_SET_BIT_MODE,
  ENTRY_WRITE,
  ENTRY_READ,
  ENTRY_CLOSE,
  ENTRY_COUNT,
};

// The exported names, in the order of Entry.
const char* const ENTRY_NAMES[ENTRY_COUNT] = {
    "FT_GetLibraryVersion",
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoList",
    "FT_OpenEx",
    "FT_SetLatencyTimer",
    "FT_GetLatencyTimer",
    "FT_SetTimeouts",
    "FT_SetBitMode",
    "FT_Write",
    "FT_Read",
    "FT_Close",
};

FARPROC entries[ENTRY_COUNT] = {};

// The library's own sleep, when it has one. FTDI's has none; the simulated
// adapter's records each sleep in its wire log.
using SleepEntry = void (*)(uint32_t milliseconds);
SleepEntry library_sleep = nullptr;

// The only ways a load can fail, both ending the process before the first
// call goes anywhere.
constexpr char LOAD_FAILED[] =
    "FTD2XX.dll cannot be loaded (Windows error %lu): FTDI's D2XX driver is needed. "
    "Install it and run selvor again.\n";
constexpr char ENTRY_MISSING[] = "FTD2XX.dll has no %s: a newer FTDI D2XX driver is needed.\n";

[[noreturn]] void end_without_library() {
  std::fflush(nullptr);
  std::exit(3);
}

// A DLL's entry point is handed out as FARPROC. It becomes the operation's
// own type through void (*)(), which converts to every function type
// without a warning; the type, the stdcall convention of 32-bit Windows
// included, is the one declared in link/d2xx.h.
template <typename Function>
Function cast_entry(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Looks for the library beside selvor.exe, then in the system folder where
// FTDI's driver installs it; never in the current folder or along PATH, where
// anyone who can write a folder could plant a DLL of that name. A Windows
// without these search flags (7 before its 2011 loader update) refuses them
// as an invalid parameter (Windows error 87), and the load fails.
HMODULE load_library() {
  const UINT quiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  DWORD previous_mode = 0;
  SetThreadErrorMode(quiet, &previous_mode);
  HMODULE library = LoadLibraryExW(LIBRARY_FILE, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const DWORD error = GetLastError();
  SetThreadErrorMode(previous_mode, nullptr);
  SetLastError(error);
  return library;
}

// Loads the library and finds every operation, once. A missing library or
// operation ends the process with its message and exit status 3.
void require_library() {
  static bool loaded = false;
  if (loaded) return;
  HMODULE library = load_library();
  if (library == nullptr) {
    std::fprintf(stderr, LOAD_FAILED, static_cast<unsigned long>(GetLastError()));
    end_without_library();
  }
  for (int entry = 0; entry < ENTRY_COUNT; ++entry) {
    entries[entry] = GetProcAddress(library, ENTRY_NAMES[entry]);
    if (entries[entry] == nullptr) {
      std::fprintf(stderr, ENTRY_MISSING, ENTRY_NAMES[entry]);
      end_without_library();
    }
  }
  if (FARPROC sleep = GetProcAddress(library, "host_sleep_ms")) library_sleep = cast_entry<SleepEntry>(sleep);
  loaded = true;
}

// The library's entry for an operation, of the operation's own type.
template <typename Function>
Function entry(Entry which) {
  require_library();
  return cast_entry<Function>(entries[which]);
}

}  // namespace

extern "C" {

FT_STATUS FT_API FT_GetLibraryVersion(uint32_t* version) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_GetLibraryVersion)>(ENTRY_GET_LIBRARY_VERSION)(version);
  wire_log_get_library_version(status, version);
  return status;
}

FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t* device_count) {
  wire_log_wanted();
  const FT_STATUS status =
      entry<decltype(&FT_CreateDeviceInfoList)>(ENTRY_CREATE_DEVICE_INFO_LIST)(device_count);
  wire_log_create_device_info_list(status, device_count);
  return status;
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* device_count) {
  wire_log_wanted();
  const FT_STATUS status =
      entry<decltype(&FT_GetDeviceInfoList)>(ENTRY_GET_DEVICE_INFO_LIST)(list, device_count);
  wire_log_get_device_info_list(status, device_count);
  return status;
}

FT_STATUS FT_API FT_OpenEx(void* argument, uint32_t flags, FT_HANDLE* handle) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_OpenEx)>(ENTRY_OPEN_EX)(argument, flags, handle);
  wire_log_open_ex(argument, flags, status);
  return status;
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t milliseconds) {
  wire_log_wanted();
  const FT_STATUS status =
      entry<decltype(&FT_SetLatencyTimer)>(ENTRY_SET_LATENCY_TIMER)(handle, milliseconds);
  wire_log_set_latency_timer(milliseconds, status);
  return status;
}

FT_STATUS FT_API FT_GetLatencyTimer(FT_HANDLE handle, uint8_t* milliseconds) {
  wire_log_wanted();
  const FT_STATUS status =
      entry<decltype(&FT_GetLatencyTimer)>(ENTRY_GET_LATENCY_TIMER)(handle, milliseconds);
  wire_log_get_latency_timer(status, milliseconds);
  return status;
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_SetTimeouts)>(ENTRY_SET_TIMEOUTS)(handle, read_ms, write_ms);
  wire_log_set_timeouts(read_ms, write_ms, status);
  return status;
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_SetBitMode)>(ENTRY_SET_BIT_MODE)(handle, mask, mode);
  wire_log_set_bit_mode(mask, mode, status);
  return status;
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void* bytes, uint32_t count, uint32_t* written) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_Write)>(ENTRY_WRITE)(handle, bytes, count, written);
  wire_log_write(bytes, count, written, status);
  return status;
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* got) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_Read)>(ENTRY_READ)(handle, buffer, count, got);
  wire_log_read(buffer, count, got, status);
  return status;
}

FT_STATUS FT_API FT_Close(FT_HANDLE handle) {
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_Close)>(ENTRY_CLOSE)(handle);
  wire_log_close(status);
  return status;
}

// Sleeps through the library when it has its own sleep, else on the host,
// cut short by an interruption (link/interrupt.h). A sleep never loads the
// library: every sleep of a run comes after the adapter has been opened.
void host_sleep_ms(uint32_t milliseconds) {
  wire_log_sleep(milliseconds);
  if (library_sleep != nullptr) {
    library_sleep(milliseconds);
    return;
  }
  interruptible_sleep_ms(milliseconds);
}

}  // extern "C"
