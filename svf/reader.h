// Reads an SVF file statement by statement: the lexical rules (statements
// end with ';', may span lines and share a line; '!' and '//' start a
// comment to the end of the line; keywords in any case; hex strings in
// parentheses, across lines; CR LF; a UTF-8 byte-order mark; lines of any
// length) and the syntax of every statement, with each value as written.
// What the values mean, and which carry over to later statements, is the
// converter's (svf/convert.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "jtag/jtag_types.h"
#include "svf/bits.h"

enum SvfCommand : uint8_t {
  SVF_ENDDR,
  SVF_ENDIR,
  SVF_FREQUENCY,
  SVF_HDR,
  SVF_HIR,
  SVF_PIO,
  SVF_PIOMAP,
  SVF_RUNTEST,
  SVF_SDR,
  SVF_SIR,
  SVF_STATE,
  SVF_TDR,
  SVF_TIR,
  SVF_TRST,
};

// The keyword of a command ("SDR").
const char* svf_command_name(SvfCommand command);

enum SvfTrstMode : uint8_t { SVF_TRST_ON, SVF_TRST_OFF, SVF_TRST_Z, SVF_TRST_ABSENT };
const char* svf_trst_name(SvfTrstMode mode);

// A scan's parameters as written (HDR, HIR, TDR, TIR, SDR, SIR).
struct SvfScanFields {
  uint64_t length = 0;
  std::optional<Bits> tdi, tdo, mask, smask;  // each `length` bits long
};

// RUNTEST's parameters as written.
struct SvfRunTest {
  std::optional<TapState> run_state;
  std::optional<uint64_t> count;  // the run_count, with run_clk below
  bool sck = false;               // run_clk SCK, not TCK
  std::optional<uint64_t> min_us;  // min_time, in microseconds rounded up
  bool has_max = false;            // MAXIMUM max_time SEC
  std::optional<TapState> end_state;
};

struct SvfStatement {
  SvfCommand command = SVF_STATE;
  uint64_t line = 0;  // where its keyword stands
  TapState state = TAP_RUN_TEST_IDLE;  // ENDDR, ENDIR
  std::optional<double> hz;            // FREQUENCY; none: no limit
  SvfScanFields scan;
  SvfRunTest runtest;
  // STATE: the path states as written, then the stable state, last.
  std::vector<TapState> path;
  SvfTrstMode trst = SVF_TRST_OFF;
};

// The most bits a scan, header or trailer of an SVF file may declare, unless
// the reader is given another bound: 2^29, which holds the configuration of
// the largest FPGAs, and bounds what one statement can ask of the memory.
constexpr uint64_t SVF_MOST_SCAN_BITS = uint64_t{1} << 29;

// The most states a STATE statement may list.
constexpr size_t SVF_MOST_PATH_STATES = 1024;

class SvfReader {
 public:
  SvfReader(std::FILE* file, uint64_t most_scan_bits = SVF_MOST_SCAN_BITS)
      : file_(file), most_scan_bits_(most_scan_bits) {}

  // Reads the next statement. False at the end of the file, and on the first
  // fault of the text (error() then says what and where) or a failed read
  // (read_failed()).
  bool next(SvfStatement* statement);

  // "line N: ..." for the first fault found; empty when there was none.
  const std::string& error() const { return error_; }
  bool read_failed() const { return read_failed_; }
  uint64_t statements() const { return statements_; }

 private:
  struct Token;
  bool fail(uint64_t line, const std::string& text);
  int get();
  int peek();
  bool skip_blanks();
  bool word(Token* token);
  bool expect_word(Token* token, const char* what);
  bool expect_end(const Token& after);
  bool number(const Token& token, const char* what, double* value, bool* whole, uint64_t* integer);
  bool microseconds(const Token& token, const char* what, uint64_t* us);
  bool state_word(const Token& token, TapState* state, bool stable, const char* what);
  bool hex(uint64_t length, const char* field, Bits* bits);
  bool skip_parenthesis();
  bool scan_statement(SvfStatement* statement);
  bool runtest_statement(SvfStatement* statement);
  bool state_statement(SvfStatement* statement);

  std::FILE* file_;
  uint64_t most_scan_bits_;
  uint64_t line_ = 1;
  bool started_ = false;
  bool read_failed_ = false;
  uint64_t statements_ = 0;
  std::string error_;
};
