// The D2XX operations of link/d2xx.h answered by FTDI's FTD2XX.dll, and the
// host sleep, for selvor on Windows.
//
// The library is loaded on the first D2XX call, not when the program starts:
// the command line and the file are checked first, as on every platform, and
// a machine without FTDI's driver gets a message that names the cause, and
// exit status 3, instead of the Windows loader's dialog. Every operation is
// found by its exported name; ordinals differ between versions of the
// library.
//
// Every call, and every sleep, is written to the wire log that SELVOR_WIRE_LOG
// names (platform/wire). The log is asked for before the library is loaded,
// so that a log file that cannot be written ends the run before anything else.
//
// As the libftdi1 stand-in does on Linux, a write whose commands read back
// carries the send-immediate command at the end of the FT_Write it forwards
// (platform/mpsse), so that the chip sends the reply at once rather than when
// its latency timer runs out; the wire log keeps the caller's own bytes, and
// SELVOR_SEND_IMMEDIATE=0 turns it off. And the program asks Windows for a
// 1 ms timer while it runs, so that a run-test sleep ends within a
// millisecond of its time rather than up to a 15.6 ms tick late.
#include "link/d2xx.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/interrupt.h"
#include "platform/mpsse/reply_ledger.h"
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
// call goes anywhere. A library that cannot be loaded is told by its cause:
// not there (Windows error 126) means FTDI's driver is missing; a library
// of the other width (193) means the selvor.exe of the zip's other folder;
// any other cause in the words Windows has for it.
constexpr char LOAD_FAILED[] = "FTD2XX.dll cannot be loaded (Windows error %lu): %s\n";
constexpr char NOT_FOUND[] = "not found: install FTDI's D2XX driver, then run %s again.";
constexpr char OTHER_ARCHITECTURE[] =
    "built for the other architecture: use the %s.exe of the other folder (%s).";
constexpr char ENTRY_MISSING[] = "FTD2XX.dll has no %s: a newer FTDI D2XX driver is needed.\n";
// The folder of the Windows zip that holds the programs of the other width.
constexpr const char* OTHER_FOLDER = sizeof(void*) == 8 ? "i686" : "x86_64";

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

// The running program's name: its file's, without the folder and ".exe"
// (selvor, selvor-detect).
std::string program_name() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = length > 0 && length < MAX_PATH ? std::string(path, length) : "selvor.exe";
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// What Windows says of an error, in the console's code page, without the
// line end it ends with; "" when it has nothing to say.
std::string windows_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    const UINT code_page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : CP_ACP;
    const int size =
        WideCharToMultiByte(code_page, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      result.resize(static_cast<size_t>(size));
      WideCharToMultiByte(code_page, 0, text, static_cast<int>(length), result.data(), size, nullptr,
                          nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

// Why the library could not be loaded, for its message.
std::string load_failure(DWORD error) {
  char text[256];
  if (error == ERROR_MOD_NOT_FOUND) {
    std::snprintf(text, sizeof text, NOT_FOUND, program_name().c_str());
    return text;
  }
  if (error == ERROR_BAD_EXE_FORMAT) {
    std::snprintf(text, sizeof text, OTHER_ARCHITECTURE, program_name().c_str(), OTHER_FOLDER);
    return text;
  }
  const std::string said = windows_text(error);
  return said.empty() ? "Windows has no text for this error." : said;
}

// Loads the library and finds every operation, once. A missing library or
// operation ends the process with its message and exit status 3.
void require_library() {
  static bool loaded = false;
  if (loaded) return;
  HMODULE library = load_library();
  if (library == nullptr) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, LOAD_FAILED, static_cast<unsigned long>(error), load_failure(error).c_str());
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

// The 1 ms timer, asked of winmm.dll from the system folder (its own name,
// never a DLL of that name elsewhere), given back when the process exits.
// Without it the sleeps keep Windows' own resolution.
using TimerPeriodEntry = UINT(WINAPI*)(UINT milliseconds);
TimerPeriodEntry end_timer_period = nullptr;
constexpr UINT TIMER_PERIOD_MS = 1;

void give_timer_back() {
  if (end_timer_period != nullptr) end_timer_period(TIMER_PERIOD_MS);
}

void ask_for_fine_timer() {
  static bool asked = false;
  if (asked) return;
  asked = true;
  HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winmm == nullptr) return;
  FARPROC begin = GetProcAddress(winmm, "timeBeginPeriod");
  FARPROC end = GetProcAddress(winmm, "timeEndPeriod");
  if (begin == nullptr || end == nullptr) return;
  if (cast_entry<TimerPeriodEntry>(begin)(TIMER_PERIOD_MS) != 0) return;
  end_timer_period = cast_entry<TimerPeriodEntry>(end);
  std::atexit(give_timer_back);
}

// What the chip has taken of the command stream since the entry into MPSSE
// mode: where a command starts, for the send-immediate command.
mpsse_stream::ReplyLedger ledger;
const bool send_immediate = mpsse_stream::send_immediate_enabled(std::getenv(mpsse_stream::SEND_IMMEDIATE_VARIABLE));
std::vector<uint8_t> with_send_immediate;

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
  constexpr uint8_t MODE_MPSSE = 0x02;
  wire_log_wanted();
  const FT_STATUS status = entry<decltype(&FT_SetBitMode)>(ENTRY_SET_BIT_MODE)(handle, mask, mode);
  wire_log_set_bit_mode(mask, mode, status);
  if (status == FT_OK && mode == MODE_MPSSE) {
    ledger.start();
  } else {
    ledger.lose_track();
  }
  return status;
}

// A write whose commands read back goes with the send-immediate command
// after them; the count the caller sees is of its own bytes alone.
FT_STATUS FT_API FT_Write(FT_HANDLE handle, void* bytes, uint32_t count, uint32_t* written) {
  wire_log_wanted();
  const auto* data = static_cast<const uint8_t*>(bytes);
  const bool append = send_immediate && data != nullptr && written != nullptr && count < UINT32_MAX &&
                      mpsse_stream::wants_send_immediate(ledger, data, count);
  const uint8_t* out = data;
  uint32_t total = count;
  if (append) {
    with_send_immediate.assign(data, data + count);
    with_send_immediate.push_back(mpsse_stream::MPSSE_SEND_IMMEDIATE);
    out = with_send_immediate.data();
    total = count + 1;
  }
  uint32_t taken = 0;
  const FT_STATUS status =
      entry<decltype(&FT_Write)>(ENTRY_WRITE)(handle, const_cast<uint8_t*>(out), total, written ? &taken : nullptr);
  if (status == FT_OK && taken == total) {
    ledger.take(out, total);
  } else {
    ledger.lose_track();
  }
  if (written != nullptr) *written = std::min(taken, count);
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
  ledger.lose_track();
  const FT_STATUS status = entry<decltype(&FT_Close)>(ENTRY_CLOSE)(handle);
  wire_log_close(status);
  return status;
}

// Sleeps through the library when it has its own sleep, else on the host,
// cut short by an interruption (link/interrupt.h), on the 1 ms timer. A sleep
// never loads the library: every sleep of a run comes after the adapter has
// been opened.
void host_sleep_ms(uint32_t milliseconds) {
  wire_log_sleep(milliseconds);
  ask_for_fine_timer();
  if (library_sleep != nullptr) {
    library_sleep(milliseconds);
    return;
  }
  interruptible_sleep_ms(milliseconds);
}

}  // extern "C"
