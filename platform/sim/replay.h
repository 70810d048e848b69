// A wire log played back as the adapter's answers: each read gets the bytes
// of the log's next R line, each write and host sleep is held against its
// next W or S line, and every other call takes its status, and its result,
// from the log's next line of that call. The log is read once, whole, and
// checked before the run; the run then reads its lines again as it goes, one
// line at a time, through three cursors of their own (reads, writes and
// sleeps, and the other calls), from the log itself when it is a regular file
// and from a temporary copy made as it was read when it is not (a pipe, a
// FIFO). A line ends in LF or in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/d2xx.h"

namespace sim {

// The longest line a wire log may hold; a longer one makes the log bad.
constexpr size_t REPLAY_LINE_LIMIT = size_t{1} << 22;

// Reads the wire log from `log` once, whole, a line at a time, and says what
// is wrong with it, "" for a sound one: "cannot read NAME", "NAME is empty",
// "NAME line N is not a wire log line: ...", "NAME line N holds a NUL byte",
// "NAME line N is longer than ...", "NAME ends inside line N". It takes
// `log`; for a sound log, *lines is then the stream to read its lines again
// from, from byte *start on: `log` itself when it is a regular file, else a
// temporary copy. Nothing is handed back for a log that is not sound.
std::string load_wire_log(std::FILE* log, const std::string& name, std::FILE** lines, uint64_t* start);

// How a line came out of a stream of bytes.
enum class LineRead { LINE, END, TOO_LONG, UNENDED, NUL };

// Splits the bytes that `fill` hands out (0: no more) into lines, holding at
// most one line of REPLAY_LINE_LIMIT characters and a chunk in memory.
class LineReader {
 public:
  using Fill = std::function<size_t(char* buffer, size_t size)>;
  explicit LineReader(Fill fill) : fill_(std::move(fill)) {}
  // The next line, without its LF or CR LF.
  LineRead next(std::string* text);

 private:
  Fill fill_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins in buffer_
  size_t scanned_ = 0;  // bytes from start_ on known to hold neither LF nor NUL
};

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
  // Reads the lines of `file` from byte `start` on; every cursor of a log
  // shares its stream and keeps its own place in it.
  ReplayCursor(std::FILE* file, uint64_t start);
  ReplayCursor(const ReplayCursor&) = delete;
  ReplayCursor& operator=(const ReplayCursor&) = delete;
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
  size_t fill(char* buffer, size_t size);
  std::FILE* file_;
  uint64_t offset_;  // of the next byte to fetch
  LineReader reader_;
  bool ended_ = false;
  unsigned long long number_ = 0;
  std::optional<ReplayLine> peeked_;
};

// The whole replay of one run and what it found.
class Replay {
 public:
  // Replays the lines that load_wire_log handed back; `path` names the log
  // in the lines that say where the run left it. Takes `lines`.
  Replay(std::string path, std::FILE* lines, uint64_t start);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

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
  std::FILE* lines_;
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
