// Shared test fixtures: the system and the simulated adapter in a known state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jtag/jtag_types.h"

// Thrown by the exit handler that the fixtures install, in place of ending
// the process, so that a test can look at what link_fail left behind.
struct LinkExit {
  int exit_status;
};

// Resets the system and the simulator, and opens the default adapter the way
// the set-up leaves it: MPSSE mode, JTAG pins driven (TCK, TDI, TMS outputs,
// TMS high). The walker takes the chain as reset (the simulated TAPs start in
// Test-Logic-Reset). The wire log starts empty.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Opens the first simulated device into adapter_handle and sets it up for
// JTAG without going through the system's own set-up code.
void open_simulated_adapter();

// The IEEE 1149.1 name of a state, written out here independently of the
// system and of the simulator.
std::string state_name(TapState state);

// One TAP of IR length 4 without IDCODE: after Test-Logic-Reset its DR is
// BYPASS, so TDO returns TDI one bit late, behind the 0 that BYPASS captures.
void use_bypass_chain();

// A temporary file holding the bytes, positioned at its start, closed with
// the object. The test fails, and get() is nullptr, where no temporary file
// can be made.
class FileOf {
 public:
  explicit FileOf(const std::vector<uint8_t>& bytes);
  ~FileOf();
  FileOf(const FileOf&) = delete;
  FileOf& operator=(const FileOf&) = delete;

  std::FILE* get() const { return file_; }
  long position() const { return std::ftell(file_); }

 private:
  std::FILE* file_;
};

// The wire-log lines of FT_Write calls, without the "W " prefix.
std::vector<std::string> written_commands();

// What a run of an XSVF file gave: its result and what it printed.
struct Played {
  RunResult result;
  std::string out;
  std::string err;
  int link_exit_status = -1;  // 3 when link_fail ended the run, else -1
  long bytes_read = 0;        // how far into the file the run read
};

// The file that open_test_file hands run_selvor, whatever the path (install
// it with set_xsvf_file_opener): these bytes, read without buffering, and
// after the first test_file_fails_after of them every read fails (-1: never;
// the file then simply ends).
extern std::vector<uint8_t> test_file_bytes;
extern long test_file_fails_after;
std::FILE* open_test_file(const char* path);
// The bytes of the test file read since open_test_file opened it.
size_t test_file_bytes_read();
// Assembles the readable XSVF text (the test fails on a text error), puts the
// raw tail after it as the test file, and has run_selvor open that file.
void serve_test_file(const std::string& text, const std::string& tail = "");

// Assembles the readable XSVF text (the test fails on a text error) and plays
// it with run_xsvf from a temporary file.
Played play(const std::string& text);

// Plays raw bytes as an XSVF file.
Played play_bytes(const std::vector<uint8_t>& bytes);
