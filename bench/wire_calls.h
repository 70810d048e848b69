// A recorded run: the FT_Write, FT_Read and sleep lines of the simulator's
// wire log, as values, and as the text file that carries them from the
// recording program to the player's benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WireCall {
  enum Kind : char { WRITE = 'W', READ = 'R', SLEEP = 'S' } kind;
  std::vector<uint8_t> bytes;  // written, or delivered by the read
  uint32_t sleep_ms = 0;
};

// Reads "W 4b 04 1f", "R 80", "R" and "S 4" lines. false, with *error
// saying which line, for any other line.
bool parse_wire_lines(const std::vector<std::string>& lines, std::vector<WireCall>* calls,
                      std::string* error);

// The calls as wire-log lines, one per call, each followed by '\n'.
std::string wire_text(const std::vector<WireCall>& calls);

// The lines of a file; false when it cannot be read.
bool read_lines(const std::string& path, std::vector<std::string>* lines);

// Writes the text to the file, replacing it; false when that fails.
bool write_text(const std::string& path, const std::string& text);
