// A wire log played back as the adapter's answers: each read gets the bytes
// of the log's next R line, each write and host sleep is held against its
// next W or S line, and every other call takes its status, and its result,
// from the log's next line of that call. The log is read as the run goes,
// one line at a time, through three cursors of their own: reads, writes and
// sleeps, and the other calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "link/d2xx.h"

namespace sim {

// The longest line a wire log may hold; a longer one makes the log bad.
constexpr size_t REPLAY_LINE_LIMIT = size_t{1} << 22;

// Reads a whole wire log once, a line at a time, and says what is wrong with
// it, "" for a sound one: "cannot read FILE", "FILE is empty", "FILE line N
// is not a wire log line", "FILE line N is longer than ...", "FILE ends
// inside line N".
std::string check_wire_log(const std::string& path);

// One line of a wire log, taken apart.
struct ReplayLine {
  enum Kind { WRITE, READ, SLEEP, CALL } kind = CALL;
  unsigned long long number = 0;  // from 1
  std::string text;
  std::vector<uint8_t> bytes;      // W and R
  uint32_t milliseconds = 0;       // S
  std::string name;                // CALL: FT_OpenEx, ...
  FT_STATUS status = FT_OK;        // W, R (after " -> "), CALL
  std::optional<uint64_t> result;  // CALL: the value after the status
};

// Parses one line; false when it is no wire log line.
bool parse_wire_line(const std::string& text, ReplayLine* line);

// The next lines of one kind, read as they are asked for.
class ReplayCursor {
 public:
  ReplayCursor() = default;
  ReplayCursor(const ReplayCursor&) = delete;
  ReplayCursor& operator=(const ReplayCursor&) = delete;
  ~ReplayCursor();
  bool open(const std::string& path);
  // The next line that `wanted` accepts, or nullopt at the end of the log.
  template <typename Wanted>
  std::optional<ReplayLine> next(Wanted wanted) {
    ReplayLine line;
    while (read_line(&line)) {
      if (wanted(line)) return line;
    }
    return std::nullopt;
  }
  // The next line that `wanted` accepts, left to be taken by next().
  template <typename Wanted>
  const ReplayLine* peek(Wanted wanted) {
    if (!peeked_) peeked_ = next(wanted);
    return peeked_ ? &*peeked_ : nullptr;
  }
  void drop_peeked() { peeked_.reset(); }

 private:
  bool read_line(ReplayLine* line);
  std::FILE* file_ = nullptr;
  unsigned long long number_ = 0;
  std::optional<ReplayLine> peeked_;
};

// The whole replay of one run and what it found.
class Replay {
 public:
  explicit Replay(std::string path) : path_(std::move(path)) {}
  bool open();

  // FT_Read's answer: false when the log has no R line left.
  bool read(uint8_t* out, uint32_t count, uint32_t* got, FT_STATUS* status);
  // FT_Write's answer, the run's bytes held against the next W or S line.
  void write(const uint8_t* bytes, uint32_t count, uint32_t* taken, FT_STATUS* status);
  void sleep(uint32_t milliseconds);
  // The log's next line of the named call, if the next call line is one.
  std::optional<ReplayLine> call(const char* name);

  bool diverged() const { return !divergence_.empty(); }
  // Marks a W or S line the run never reached as where it differed.
  void end_of_run();
  bool reads_ran_out() const { return reads_ran_out_; }
  // The line that says where the run left the log, "" when it did not: the
  // first write or sleep that differed, else the read that found no R line,
  // else a W or S line left over once the run has ended (a divergence too).
  std::string report();

 private:
  void hold(const std::string& made, bool is_write, const std::optional<ReplayLine>& recorded);

  std::string path_;
  ReplayCursor reads_;
  ReplayCursor holds_;
  ReplayCursor calls_;
  std::string divergence_;
  // A write or sleep after the log's last W or S line: a divergence unless a
  // read then finds the log out of R lines too, as in a log cut short.
  std::string overrun_;
  bool reads_ran_out_ = false;
  unsigned long long last_read_line_ = 0;
};

}  // namespace sim
