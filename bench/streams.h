// The XSVF streams that the benchmarks play: generated in memory, each with
// the JTAG chain it is written for and the counts that the timings are
// divided by.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "xsvf/profile.h"

// One TAP of a benchmark chain: an instruction register of ir_length bits
// that captures 0x01, and a 32-bit IDCODE register selected by instruction
// 0x01 and by Test-Logic-Reset. Every stream reads only IDCODE registers, so
// the TDO of a scan does not depend on what earlier scans left in the chain,
// and each stream's replies are the same every time it is played. The
// expected TDO in the streams is worked out from that; the recording on the
// simulator (selvor-sim-bench) refuses a stream whose run does not end in
// RESULT_OK, so an expectation that the simulated chain does not meet never
// reaches a benchmark.
struct BenchTap {
  unsigned ir_length;
  uint32_t idcode;
  // A data register of its own that keeps what is shifted into it, selected
  // by register_instruction; 0 bits for none.
  unsigned register_bits = 0;
  uint8_t register_instruction = 0;
};

constexpr uint8_t BENCH_IDCODE_INSTRUCTION = 0x01;
constexpr uint8_t BENCH_IR_CAPTURE = 0x01;

struct BenchStream {
  std::string name;             // the benchmark's name and the file name of its recorded run
  std::string title;            // what one row of the table shows
  std::vector<BenchTap> chain;  // from TDI to TDO
  std::vector<uint8_t> bytes;
  uint64_t opcodes = 0;         // opcode bytes: one progress dot each
  uint64_t compared_scans = 0;  // scans with an expected vector (XSDRTDO, XSDRINC's, XSDRTDO[BCE])
  uint64_t pieces = 0;          // scans of joined shifts (XSDRB/C/E, XSDRTDOB/C/E)
  XsvfProfile profile = XSVF_PROFILE_SEED;  // the profile it is played in
  uint64_t shifted_bits = 0;    // bits shifted through the data registers (the long shifts)
  uint64_t scans = 0;           // every scan that shifts, IR and DR, where the stream counts them
};

// The streams of the timed benchmarks, in table order:
//   ir32_scan        XSIR of the IDCODE instruction, then a compared 32-bit XSDRTDO
//   dr96_scan        a compared 96-bit XSDRTDO through three IDCODE registers
//   xsdrinc_step     XSDRINC with 16 data bits per step, 255 steps each
//   joined_piece     XSDRB, 14 x XSDRC, XSDRE of 96 bits each: one 1536-bit shift
//   joined_compared  the same with XSDRTDOB, XSDRTDOC, XSDRTDOE and their TDO
//   comment          XCOMMENT only, 33 bytes of text each
//   xc9572xl         a whole programming file of a CPLD's shape (xc9572xl_stream)
// Every stream but the comments starts and ends with XSTATE 0, so that the
// chain and the player's TAP record are in Test-Logic-Reset between plays.
std::vector<BenchStream> bench_streams();

// A file of the shape of a vendor's programming file for an XC9572XL CPLD,
// on one TAP with an 8-bit IR, its IDCODE and a 46-bit data register: 3,382
// scans (29 of the IR, 3,353 of the data registers, each read back), 10,117
// reads, and 1,845 scans with a run-test time, of which 220 sleep (4 erases of
// 200 ms and 216 programming steps of 20 ms, 5.12 s in all) and 1,625 verify
// steps wait 20 us, which sleeps nothing. It checks the IDCODE, erases,
// programs with XSDRINC and verifies every step with XSDRTDO; every compare
// passes on its chain, and its last scan leaves the register as the chain
// starts, so that every play and every copy of it reads the same TDO. It
// ends with XSTATE 0, not XCOMPLETE, as the other streams do.
BenchStream xc9572xl_stream();

// About 1 KB of compared 96-bit scans on the chain of dr96_scan, for the
// memory measurements: a file of N copies of it plays as N runs of it, each
// with the same replies.
BenchStream rss_stream();

// The long shifts, played in the full profile, for the time and the memory
// of one run each (not in the table of costs per opcode), on the chain of
// dr96_scan:
//   joined_1mbit              XSDRTDOB, 254 x XSDRTDOC, XSDRTDOE of 4096 bits each,
//                             every bit compared: one 1,048,576-bit shift
//   single_2_7mbit            one XSDRTDO of 2,724,896 bits, every bit compared
//   single_2_7mbit_unchecked  one XSDR of 2,724,896 bits, no bit compared (a
//                             configuration bitstream's shift)
// Each starts with XSTATE 0 and ends with XSTATE 0 and XCOMPLETE, as a file
// made for a chain would.
std::vector<BenchStream> long_shift_streams();

// The stream's bytes as the XSVF file that run_xsvf reads, from memory.
//
// REGULAR_FILE: a regular file that lives in memory (memfd_create), read
// through a stdio buffer that holds the whole stream, so that a play costs a
// seek and two reads and no disk: the player sees what it sees on a user's
// file. The player treats a file that is not a regular file as a
// pipe (it flushes every progress dot, as the next read may wait for a
// writer who waits for that dot), which fmemopen and cookie streams,
// having no descriptor, would be taken for.
// MEMORY_STREAM: fmemopen, the input that is not a regular file.
class StreamFile {
 public:
  enum Kind { REGULAR_FILE, MEMORY_STREAM };
  StreamFile(const BenchStream& stream, Kind kind);
  ~StreamFile();
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  // Positioned at the stream's start; nullptr when it could not be made.
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
};
