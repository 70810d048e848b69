/*
 * Puts the system and the simulated adapter into a known state for each test and gives tests ways
 * to feed XSVF data in and read results back. The fixture installs an exit handler that throws, so
 * a link failure unwinds into the test instead of ending the process. Readable text is assembled
 * to bytes, which are either played directly from a temporary file or served through an opener
 * whose reads can be made to fail at a chosen offset. That served file lives in globals, so one is
 * in use at a time.
 */
#include "tests/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "app/state.h"
#include "jtag/walker.h"
#include "link/link.h"
#include "platform/sim/sim.h"
#include "tools/xsvf_text.h"
#include "xsvf/interpreter.h"

namespace {

[[noreturn]] void throw_link_exit(int exit_status) { throw LinkExit{exit_status}; }

}  // namespace

void AdapterTest::SetUp() {
  reset_system_state();
  sim::reset();
  set_link_exit_handler(throw_link_exit);
  open_simulated_adapter();
  // The simulated TAPs start in Test-Logic-Reset, so the record is true from
  // the start: the tests of one move or one scan see only its own commands.
  tap_state_reset = true;
  // Opening the adapter itself writes to the wire, so the log is cleared last.
  sim::clear_wire_log();
}

void AdapterTest::TearDown() {
  reset_system_state();
  sim::reset();
}

void open_simulated_adapter() {
  const uint32_t location = sim::default_devices().front().loc_id;
  ASSERT_EQ(FT_OpenEx(reinterpret_cast<void*>(static_cast<uintptr_t>(location)), FT_OPEN_BY_LOCATION,
                      &adapter_handle),
            FT_OK);
  ASSERT_EQ(FT_SetBitMode(adapter_handle, 0x0B, 2), FT_OK);
  // Bit 3, TMS, is high in the value 0x48. The direction 0x5B drives bits 0, 1 and 3 (TCK, TDI,
  // TMS) and leaves bit 2, TDO, an input.
  uint8_t low_byte[] = {0x80, 0x48, 0x5B};
  uint32_t written = 0;
  ASSERT_EQ(FT_Write(adapter_handle, low_byte, sizeof low_byte, &written), FT_OK);
}

std::string state_name(TapState state) {
  // Indexed by the value of TapState, so the order must match that enum.
  static const char* const NAMES[] = {
      "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
      "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
      "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
  };
  return state <= TAP_UPDATE_IR ? NAMES[state] : "invalid";
}

void use_bypass_chain() {
  sim::TapConfig tap;
  tap.ir_length = 4;
  sim::set_chain({tap});
}

std::vector<std::string> written_commands() {
  std::vector<std::string> writes;
  for (const std::string& line : sim::wire_log()) {
    if (line.rfind("W ", 0) == 0) writes.push_back(line.substr(2));
  }
  return writes;
}

std::vector<uint8_t> test_file_bytes;
long test_file_fails_after = -1;

namespace {

size_t test_file_at = 0;

ssize_t read_test_file(void*, char* buffer, size_t size) {
  // With 10 bytes and a limit of 4, a read of 8 returns 4 bytes and the next one fails with EIO. A
  // limit beyond the size is never reached: the file just ends.
  if (test_file_fails_after >= 0 && test_file_at >= static_cast<size_t>(test_file_fails_after)) {
    errno = EIO;
    return -1;
  }
  size_t n = std::min(size, test_file_bytes.size() - test_file_at);
  if (test_file_fails_after >= 0) n = std::min(n, static_cast<size_t>(test_file_fails_after) - test_file_at);
  std::memcpy(buffer, test_file_bytes.data() + test_file_at, n);
  test_file_at += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

std::FILE* open_test_file(const char*) {
  test_file_at = 0;
  const cookie_io_functions_t io{read_test_file, nullptr, nullptr, nullptr};
  std::FILE* file = fopencookie(nullptr, "rb", io);
  // Without buffering stdio does not read ahead, so test_file_at counts what the reader asked for.
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

size_t test_file_bytes_read() { return test_file_at; }

FileOf::FileOf(const std::vector<uint8_t>& bytes) : file_(std::tmpfile()) {
  EXPECT_NE(file_, nullptr) << "no temporary file: " << std::strerror(errno);
  if (file_ == nullptr) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::rewind(file_);
}

FileOf::~FileOf() {
  if (file_ != nullptr) std::fclose(file_);
}

void serve_test_file(const std::string& text, const std::string& tail) {
  const XsvfAssembly assembly = assemble_xsvf(text);
  EXPECT_EQ(assembly.error, "");
  test_file_bytes = assembly.bytes;
  test_file_bytes.insert(test_file_bytes.end(), tail.begin(), tail.end());
  set_xsvf_file_opener(open_test_file);
}

Played play_bytes(const std::vector<uint8_t>& bytes) {
  // fmemopen cannot open an empty buffer on every C library; a temporary file can.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {RESULT_READ_ERROR, "", ""};
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunResult result = RESULT_OK;
  // After a LinkExit, result still holds RESULT_OK; only this status, no longer -1, tells that the
  // link ended the run.
  int link_exit_status = -1;
  try {
    result = run_xsvf(file);
  } catch (const LinkExit& exit) {
    link_exit_status = exit.exit_status;
  }
  // Both captures end here on either path, since gtest allows one capture of a stream at a time.
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  const long bytes_read = std::ftell(file);
  std::fclose(file);
  return {result, std::move(out), std::move(err), link_exit_status, bytes_read};
}

Played play(const std::string& text) {
  const XsvfAssembly assembly = assemble_xsvf(text);
  EXPECT_EQ(assembly.error, "");
  return play_bytes(assembly.bytes);
}
