#include "app/progress.h"

#include <chrono>
#include <cinttypes>
#include <string>

#include "app/listener_pair.h"
#include "jtag/observer.h"
#include "link/link.h"
#include "xsvf/observer.h"
#include "xsvf/opcodes.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string number(uint64_t value) { return std::to_string(value); }

// "812 bytes", "118.2 KiB", "3.0 MiB": tenths cut, never rounded up.
std::string byte_count(uint64_t bytes) {
  static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return number(bytes) + (bytes == 1 ? " byte" : " bytes");
  uint64_t scale = 1024;
  unsigned unit = 0;
  while (unit + 1 < sizeof UNITS / sizeof UNITS[0] && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  const uint64_t tenths = bytes / (scale / 1024) * 10 / 1024;
  return number(tenths / 10) + "." + number(tenths % 10) + " " + UNITS[unit];
}

// "0:07", "21:03", "1:02:03".
std::string clock_time(uint64_t ms) {
  const uint64_t seconds = ms / 1000;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
  }
  return text;
}

// "15 ms", "1.2 s", "3 min 5 s": a wait's length, tenths cut.
std::string wait_time(uint64_t ms) {
  if (ms < 1000) return number(ms) + " ms";
  if (ms < 60000) return number(ms / 1000) + "." + number(ms / 100 % 10) + " s";
  return number(ms / 60000) + " min " + number(ms / 1000 % 60) + " s";
}

}  // namespace

uint64_t steady_clock_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Listens to the run and keeps the line up to date.
class ProgressLine final : public ScanObserver, public RunObserver {
 public:
  ProgressLine(const ProgressDisplay& display, ProgressClock clock, std::optional<uint64_t> file_size)
      : display_(display),
        clock_(clock != nullptr ? clock : steady_clock_ms),
        file_size_(file_size),
        start_ms_(clock_()),
        shown_ms_(start_ms_) {}

  // --- the interpreter ---------------------------------------------------

  void instruction_started(uint64_t ordinal, uint64_t offset, uint8_t opcode) override {
    instructions_ = ordinal;
    bytes_read_ = offset + 1;
    const XsvfInstructionLayout* layout = xsvf_instruction(opcode);
    mnemonic_ = layout != nullptr ? layout->mnemonic : "";
    retry_.reset();
    wait_ms_ = 0;
    // Its dot is in standard output's buffer, or already out.
    if (display_.shares_stdout) ++dots_on_row_;
    update(false);
  }

  void run_ended(RunResult /*result*/, XsvfRunEnd /*end*/, uint64_t bytes) override {
    bytes_read_ = bytes;
    retry_.reset();
    wait_ms_ = 0;
    if (display_.terminal) show(clock_());
    ended_ = true;
  }

  // --- the JTAG engine ---------------------------------------------------

  void scan_attempt(const ScanAttemptReport& report) override {
    if (report.queued_only) return;
    wait_ms_ = 0;
    if (report.retry) {
      // Shown with the wait before the attempt, which is reported next.
      retry_ = Retry{report.attempt + 1, uint64_t{report.attempt} + report.retries_left};
      return;
    }
    retry_.reset();
    update(false);
  }

  // A wait of the full profile (XWAIT, XWAITSTATE, an LDELAY between LSDR
  // attempts) is shown as a run-test wait is.
  void state_wait(const StateWaitReport& report) override { run_test_wait(0, report.sleep_ms); }

  void run_test_wait(int32_t /*run_test_us*/, uint32_t sleep_ms) override {
    if (sleep_ms == 0) return;
    wait_ms_ = sleep_ms;
    // The line cannot change while the host sleeps: before a wait that
    // outlasts the interval, it says what the run waits for.
    update(sleep_ms >= interval_ms());
  }

  // --- the line ----------------------------------------------------------

  // Ends a line drawn on the terminal: standard error's next bytes start a
  // line of their own.
  void end_line() {
    if (!drawn_) return;
    write("\n");
    drawn_ = false;
    dots_on_row_ = 0;
  }

  // The verdict line follows on standard output.
  void verdict_follows() {
    if (!drawn_) return;
    if (display_.shares_stdout) {
      // The verdict line starts with its own newline, on this very row.
      drawn_ = false;
      dots_on_row_ = 0;
      return;
    }
    end_line();
  }

 private:
  struct Retry {
    unsigned attempt;   // the one to come
    uint64_t attempts;  // at most
  };

  uint64_t interval_ms() const { return display_.terminal ? TERMINAL_REDRAW_MS : LOG_LINE_MS; }

  // The longest text the terminal's row takes, with room for one dot: the
  // row never reaches its last column, where a terminal may wrap.
  size_t terminal_text_limit() const { return display_.columns > 2 ? display_.columns - 2 : 1; }

  void update(bool now_or_never) {
    if (ended_) return;
    const uint64_t now = clock_();
    bool due = now_or_never || now - shown_ms_ >= interval_ms();
    if (display_.terminal) {
      // The first instruction draws the line at once; the dots after it are
      // taken back before they would fill the row.
      if (!drawn_) due = true;
      if (display_.shares_stdout && drawn_ && text_on_row_ + dots_on_row_ + 1 >= display_.columns) due = true;
    }
    if (due) show(now);
  }

  void show(uint64_t now) {
    // Standard output first: the dots written so far stand before the line.
    std::fflush(stdout);
    std::string text = line_text(now);
    std::string out;
    if (display_.terminal) {
      fit(&text, terminal_text_limit());
      // The row shows it already.
      if (drawn_ && dots_on_row_ == 0 && text == text_drawn_) return;
      text_drawn_ = text;
      // What the row holds past the new text (a longer line, dots) is
      // blanked first.
      const size_t row = drawn_ ? text_on_row_ + dots_on_row_ : dots_on_row_;
      out += '\r';
      if (row > text.size()) {
        out.append(row, ' ');
        out += '\r';
      }
      out += text;
      drawn_ = true;
      text_on_row_ = text.size();
    } else {
      if (dots_on_row_ > 0) out += '\n';
      out += text;
      out += '\n';
    }
    dots_on_row_ = 0;
    write(out);
    shown_ms_ = now;
  }

  // A text longer than the row takes is cut after its last whole part that
  // fits, or within its first part.
  static void fit(std::string* text, size_t limit) {
    if (text->size() <= limit) return;
    const size_t comma = text->rfind(", ", limit);
    text->resize(comma != std::string::npos && comma > 0 ? comma : limit);
  }

  void write(const std::string& bytes) {
    std::fputs(bytes.c_str(), display_.stream);
    std::fflush(display_.stream);
  }

  std::string line_text(uint64_t now) const {
    const uint64_t elapsed = now - start_ms_;
    const bool sized = file_size_.has_value();
    const uint64_t size = sized ? *file_size_ : 0;
    const uint64_t percent = !sized || bytes_read_ >= size ? 100 : bytes_read_ * 100 / size;
    // "#20 XSDRTDO", built by appending: GCC 12 at -O3 takes an insertion
    // at a string's front for an overlapping copy.
    std::string instruction(1, '#');
    instruction += number(instructions_);
    instruction += ' ';
    instruction += mnemonic_;
    std::string tail;
    if (retry_) {
      tail += "retrying ";
      tail += instruction;
      tail += ": attempt " + number(retry_->attempt) + " of " + number(retry_->attempts);
      if (wait_ms_ != 0) tail += ", waiting " + wait_time(wait_ms_);
    } else if (wait_ms_ >= interval_ms()) {
      tail += instruction;
      tail += ": waiting " + wait_time(wait_ms_);
    }
    if (!tail.empty()) {
      const std::string share = sized ? number(percent) + "% read" : byte_count(bytes_read_) + " read";
      return share + ", " + clock_time(elapsed) + " elapsed, " + tail;
    }
    std::string text = sized ? number(percent) + "% of " + byte_count(size) + " read"
                             : byte_count(bytes_read_) + " read, size unknown";
    text += ", " + number(instructions_) + (instructions_ == 1 ? " instruction, " : " instructions, ") +
            clock_time(elapsed) + " elapsed";
    // The rest of the file at the pace of what was read so far.
    if (sized && !ended_ && bytes_read_ > 0 && bytes_read_ < size && elapsed >= 1000) {
      const double left = static_cast<double>(elapsed) * static_cast<double>(size - bytes_read_) /
                          static_cast<double>(bytes_read_);
      text += ", about " + clock_time(static_cast<uint64_t>(left)) + " left";
    }
    return text;
  }

  const ProgressDisplay display_;
  const ProgressClock clock_;
  const std::optional<uint64_t> file_size_;
  const uint64_t start_ms_;
  uint64_t shown_ms_;
  uint64_t instructions_ = 0;
  uint64_t bytes_read_ = 0;
  const char* mnemonic_ = "";
  std::optional<Retry> retry_;
  uint32_t wait_ms_ = 0;
  bool drawn_ = false;      // the terminal's row holds the line, not ended
  size_t text_on_row_ = 0;  // the line's length there
  std::string text_drawn_;
  size_t dots_on_row_ = 0;  // dots after it (or, off a terminal, since the last line)
  bool ended_ = false;
};

namespace {

// The one line that listens; print_error's listener is a plain function.
ProgressLine* active_line = nullptr;

void end_active_line() {
  if (active_line != nullptr) active_line->end_line();
}

}  // namespace

RunProgress::RunProgress(const ProgressDisplay& display, ProgressClock clock,
                         std::optional<uint64_t> file_size)
    : line_(std::make_unique<ProgressLine>(display, clock, file_size)),
      before_scan_(scan_observer),
      before_run_(run_observer) {
  if (before_scan_ != nullptr || before_run_ != nullptr) {
    pair_ = std::make_unique<ListenerPair>(before_scan_, before_run_, line_.get(), line_.get());
    scan_observer = pair_.get();
    run_observer = pair_.get();
  } else {
    scan_observer = line_.get();
    run_observer = line_.get();
  }
  active_line = line_.get();
  set_error_output_listener(end_active_line);
}

RunProgress::~RunProgress() {
  line_->end_line();
  if (active_line == line_.get()) {
    active_line = nullptr;
    set_error_output_listener(nullptr);
  }
  ScanObserver* const own_scan = pair_ ? static_cast<ScanObserver*>(pair_.get()) : line_.get();
  RunObserver* const own_run = pair_ ? static_cast<RunObserver*>(pair_.get()) : line_.get();
  if (scan_observer == own_scan) scan_observer = before_scan_;
  if (run_observer == own_run) run_observer = before_run_;
}

void RunProgress::verdict_follows() { line_->verdict_follows(); }

ProgressDisplay standard_error_display() {
  ProgressDisplay display;
  display.stream = stderr;
#if defined(_WIN32)
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  display.terminal = error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode) != 0;
  if (display.terminal) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(error, &info) != 0 && info.srWindow.Right > info.srWindow.Left)
      display.columns = static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
    // A process has one console: standard output on a console is on this one.
    display.shares_stdout = output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) != 0;
  } else {
    BY_HANDLE_FILE_INFORMATION error_file;
    BY_HANDLE_FILE_INFORMATION output_file;
    display.shares_stdout =
        output == error || (GetFileInformationByHandle(error, &error_file) != 0 &&
                            GetFileInformationByHandle(output, &output_file) != 0 &&
                            error_file.dwVolumeSerialNumber == output_file.dwVolumeSerialNumber &&
                            error_file.nFileIndexHigh == output_file.nFileIndexHigh &&
                            error_file.nFileIndexLow == output_file.nFileIndexLow);
  }
#else
  display.terminal = isatty(STDERR_FILENO) != 0;
  if (display.terminal) {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) display.columns = size.ws_col;
  }
  struct stat error;
  struct stat output;
  display.shares_stdout = fstat(STDERR_FILENO, &error) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
                          error.st_dev == output.st_dev && error.st_ino == output.st_ino;
#endif
  return display;
}
