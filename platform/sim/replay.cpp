#include "platform/sim/replay.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/wire/wire_format.h"

namespace sim {

namespace {

// The calls that make a line of their own name (platform/wire).
const char* const CALL_NAMES[] = {
    "FT_GetLibraryVersion",
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoList",
    "FT_OpenEx",
    "FT_SetLatencyTimer",
    "FT_GetLatencyTimer",
    "FT_SetTimeouts",
    "FT_SetBitMode",
    "FT_Close",
};

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t space = text.find(' ', start);
    const size_t end = space == std::string_view::npos ? text.size() : space;
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool decimal(std::string_view text, uint64_t max, uint64_t* value) {
  uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed > max) return false;
  *value = parsed;
  return true;
}

// A decimal number, or 0x and hexadecimal digits.
bool number(std::string_view text, uint64_t* value) {
  if (text.size() > 2 && text.substr(0, 2) == "0x") {
    uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), parsed, 16);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    *value = parsed;
    return true;
  }
  return decimal(text, UINT64_MAX, value);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted, and cut after 100 characters so that one line stays readable.
std::string quoted(const std::string& text) {
  constexpr size_t SHOWN = 100;
  if (text.size() <= SHOWN) return "\"" + text + "\"";
  return "\"" + text.substr(0, SHOWN) + " ...\"";
}

}  // namespace

bool parse_wire_line(const std::string& text, ReplayLine* line) {
  const std::vector<std::string_view> words = words_of(text);
  *line = ReplayLine{};
  line->text = text;
  uint64_t value = 0;
  if (words[0] == "W" || words[0] == "R") {
    line->kind = words[0] == "W" ? ReplayLine::WRITE : ReplayLine::READ;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "->") {
        if (i + 2 != words.size() || !decimal(words[i + 1], UINT32_MAX, &value) || value == FT_OK)
          return false;
        line->status = static_cast<FT_STATUS>(value);
        return true;
      }
      if (words[i].size() != 2 || hex_digit(words[i][0]) < 0 || hex_digit(words[i][1]) < 0) return false;
      line->bytes.push_back(static_cast<uint8_t>(hex_digit(words[i][0]) << 4 | hex_digit(words[i][1])));
    }
    return true;
  }
  if (words[0] == "S") {
    if (words.size() != 2 || !decimal(words[1], UINT32_MAX, &value)) return false;
    line->kind = ReplayLine::SLEEP;
    line->milliseconds = static_cast<uint32_t>(value);
    return true;
  }
  bool known = false;
  for (const char* name : CALL_NAMES) known = known || words[0] == name;
  if (!known) return false;
  line->kind = ReplayLine::CALL;
  line->name = std::string(words[0]);
  size_t arrow = 1;
  while (arrow < words.size() && words[arrow] != "->") {
    if (!number(words[arrow], &value)) return false;
    ++arrow;
  }
  if (arrow + 1 >= words.size() || arrow + 3 < words.size()) return false;
  if (!decimal(words[arrow + 1], UINT32_MAX, &value)) return false;
  line->status = static_cast<FT_STATUS>(value);
  if (arrow + 2 < words.size()) {
    if (!number(words[arrow + 2], &value)) return false;
    line->result = value;
  }
  return true;
}

namespace {

constexpr size_t CHUNK = size_t{1} << 16;

bool seek_to(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Where a regular file's stream stands, to read it again from there; false
// for anything else, whose bytes may not come again.
bool rereadable_from(std::FILE* file, uint64_t* start) {
#if defined(_WIN32)
  (void)file;
  (void)start;
  return false;
#else
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const off_t offset = ftello(file);
  if (offset < 0) return false;
  *start = static_cast<uint64_t>(offset);
  return true;
#endif
}

}  // namespace

LineRead LineReader::next(std::string* text) {
  text->clear();
  for (;;) {
    const char* line = buffer_.data() + start_;
    const size_t pending = buffer_.size() - start_;
    // The first LF or NUL past what is known to hold neither.
    size_t end = scanned_;
    while (end < pending && line[end] != '\n' && line[end] != '\0') ++end;
    if (end < pending && line[end] == '\0') return LineRead::NUL;
    scanned_ = end;
    if (end < pending) {
      size_t length = end;
      if (length > 0 && line[length - 1] == '\r') --length;
      if (length > REPLAY_LINE_LIMIT) return LineRead::TOO_LONG;
      text->assign(line, length);
      start_ += end + 1;
      scanned_ = 0;
      return LineRead::LINE;
    }
    // A line that is too long even without a CR before its LF.
    if (pending > REPLAY_LINE_LIMIT + 1) return LineRead::TOO_LONG;
    buffer_.erase(0, start_);
    start_ = 0;
    const size_t held = buffer_.size();
    buffer_.resize(held + CHUNK);
    const size_t got = fill_(buffer_.data() + held, CHUNK);
    buffer_.resize(held + got);
    if (got == 0) return buffer_.empty() ? LineRead::END : LineRead::UNENDED;
  }
}

std::string load_wire_log(std::FILE* log, const std::string& name, std::FILE** lines, uint64_t* start) {
  *lines = nullptr;
  *start = 0;
  // A pipe or a FIFO gives its bytes once: they are kept in a copy as they
  // come, for the run to read again.
  std::FILE* copy = nullptr;
  if (!rereadable_from(log, start)) {
    copy = std::tmpfile();
    if (copy == nullptr) {
      std::fclose(log);
      return "cannot keep a copy of " + name + ": " + std::strerror(errno);
    }
  }
  bool copy_failed = false;
  LineReader reader([&](char* buffer, size_t size) {
    const size_t got = std::fread(buffer, 1, size, log);
    if (copy != nullptr && got > 0 && std::fwrite(buffer, 1, got, copy) != got) copy_failed = true;
    return got;
  });
  std::string text;
  std::string problem;
  unsigned long long number = 0;
  ReplayLine line;
  for (;;) {
    const LineRead got = reader.next(&text);
    if (got == LineRead::END) break;
    ++number;
    const std::string where = name + " line " + std::to_string(number);
    if (got == LineRead::TOO_LONG) {
      problem = where + " is longer than " + std::to_string(REPLAY_LINE_LIMIT) + " characters";
    } else if (got == LineRead::NUL) {
      problem = where + " holds a NUL byte";
    } else if (got == LineRead::UNENDED) {
      problem = name + " ends inside line " + std::to_string(number);
    } else if (!parse_wire_line(text, &line)) {
      problem = where + " is not a wire log line: " + quoted(text);
    }
    if (!problem.empty()) break;
  }
  if (problem.empty() && std::ferror(log)) problem = "cannot read " + name;
  if (problem.empty() && number == 0) problem = name + " is empty";
  if (problem.empty() && copy != nullptr && (copy_failed || std::fflush(copy) != 0))
    problem = "cannot keep a copy of " + name + ": " + std::strerror(errno);
  if (!problem.empty() || copy != nullptr) std::fclose(log);
  if (!problem.empty()) {
    if (copy != nullptr) std::fclose(copy);
    return problem;
  }
  *lines = copy != nullptr ? copy : log;
  return "";
}

ReplayCursor::ReplayCursor(std::FILE* file, uint64_t start)
    : file_(file),
      offset_(start),
      reader_([this](char* buffer, size_t size) { return fill(buffer, size); }) {}

size_t ReplayCursor::fill(char* buffer, size_t size) {
  if (!seek_to(file_, offset_)) return 0;
  const size_t got = std::fread(buffer, 1, size, file_);
  offset_ += got;
  return got;
}

// A line that cannot be read or parsed ends the log here: load_wire_log has
// refused such a log before the run.
bool ReplayCursor::read_line(ReplayLine* line) {
  if (ended_) return false;
  std::string text;
  if (reader_.next(&text) != LineRead::LINE || !parse_wire_line(text, line)) {
    ended_ = true;
    return false;
  }
  line->number = ++number_;
  return true;
}

Replay::Replay(std::string path, std::FILE* lines, uint64_t start)
    : path_(std::move(path)),
      lines_(lines),
      reads_(lines, start),
      holds_(lines, start),
      calls_(lines, start) {}

Replay::~Replay() { std::fclose(lines_); }

bool Replay::read(uint8_t* out, uint32_t count, uint32_t* got, FT_STATUS* status) {
  const std::optional<ReplayLine> recorded =
      reads_.next([](const ReplayLine& line) { return line.kind == ReplayLine::READ; });
  if (!recorded) {
    reads_ran_out_ = true;
    return false;
  }
  last_read_line_ = recorded->number;
  *status = recorded->status;
  const size_t n = recorded->bytes.size() < count ? recorded->bytes.size() : count;
  if (n > 0) std::memcpy(out, recorded->bytes.data(), n);
  *got = static_cast<uint32_t>(n);
  return true;
}

void Replay::write(const uint8_t* bytes, uint32_t count, uint32_t* taken, FT_STATUS* status) {
  const std::optional<ReplayLine> recorded = holds_.next([](const ReplayLine& line) {
    return line.kind == ReplayLine::WRITE || line.kind == ReplayLine::SLEEP;
  });
  *taken = count;
  *status = FT_OK;
  if (recorded && recorded->kind == ReplayLine::WRITE) {
    // The recorded outcome, if the run offered what the board was given.
    const bool failed = recorded->status != FT_OK;
    const uint32_t moved =
        failed || recorded->bytes.size() > count ? count : static_cast<uint32_t>(recorded->bytes.size());
    const std::string made = wire_write(bytes, moved, recorded->status);
    if (made == recorded->text) {
      *taken = failed ? 0 : moved;
      *status = recorded->status;
      return;
    }
  }
  hold(wire_write(bytes, count, FT_OK), true, recorded);
}

void Replay::sleep(uint32_t milliseconds) {
  const std::optional<ReplayLine> recorded = holds_.next([](const ReplayLine& line) {
    return line.kind == ReplayLine::WRITE || line.kind == ReplayLine::SLEEP;
  });
  const std::string made = wire_sleep(milliseconds);
  if (recorded && made == recorded->text) return;
  hold(made, false, recorded);
}

void Replay::hold(const std::string& made, bool is_write, const std::optional<ReplayLine>& recorded) {
  if (diverged() || !overrun_.empty()) return;
  const std::string what = std::string(is_write ? "wrote " : "slept ") + quoted(made);
  if (recorded) {
    divergence_ = path_ + " line " + std::to_string(recorded->number) + " holds " + quoted(recorded->text) +
                  "; the run " + what + " instead";
  } else {
    overrun_ = path_ + " has no W or S line left; the run " + what + " after its end";
  }
}

std::optional<ReplayLine> Replay::call(const char* name) {
  const ReplayLine* next = calls_.peek([](const ReplayLine& line) { return line.kind == ReplayLine::CALL; });
  if (next == nullptr || next->name != name) return std::nullopt;
  std::optional<ReplayLine> taken = *next;
  calls_.drop_peeked();
  return taken;
}

void Replay::end_of_run() {
  if (diverged() || reads_ran_out_) return;
  if (!overrun_.empty()) {
    divergence_ = overrun_;
    return;
  }
  const std::optional<ReplayLine> left = holds_.next([](const ReplayLine& line) {
    return line.kind == ReplayLine::WRITE || line.kind == ReplayLine::SLEEP;
  });
  if (left) {
    divergence_ = path_ + " line " + std::to_string(left->number) + " holds " + quoted(left->text) +
                  "; the run ended without it";
  }
}

std::string Replay::report() {
  end_of_run();
  if (diverged()) return "selvor-sim: replay differs: " + divergence_;
  if (reads_ran_out_) {
    return "selvor-sim: replay ran out: " + path_ + " has no R line left after line " +
           std::to_string(last_read_line_) + "; the read found the adapter unplugged";
  }
  return "";
}

}  // namespace sim
