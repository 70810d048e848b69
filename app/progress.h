// The progress line of a run (SELVOR_PROGRESS=1), on standard error: the
// share of the file read, the instructions played, the time elapsed and an
// estimate of the time left; during a retry, the attempt to come and the wait
// before it ("retrying #20 XSDRTDO: attempt 5 of 33, waiting 1.2 s").
//
// It is made from the reports of the interpreter and the JTAG engine
// (xsvf/observer.h, jtag/observer.h), beside a trace when there is one:
// nothing is read from the file again. Standard output keeps every byte it
// has without the line; it is only flushed before each line, so that where
// the two streams meet they stay in order.
//
// On a terminal the line is redrawn in place, at the first instruction, then
// at most every TERMINAL_REDRAW_MS and before every wait that long; it is
// ended before any other message on standard error (every message passes
// print_error) and before the verdict line. When standard output is the same
// terminal, the dots land after the line and each redraw takes them back,
// early enough that they never wrap to a row of their own. Elsewhere (a file,
// a pipe) one line is written every LOG_LINE_MS, and before every wait that
// long; when standard output goes to the same file or pipe, a line that
// follows dots starts on a line of its own.
//
// The run is single-threaded: the line changes only when the run reports
// something, never during a host sleep, which is why it says what it waits
// for before it waits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

// The clock of the progress line: milliseconds from any fixed point.
using ProgressClock = uint64_t (*)();

// The host's steady clock, in milliseconds.
uint64_t steady_clock_ms();

constexpr uint64_t TERMINAL_REDRAW_MS = 200;
constexpr uint64_t LOG_LINE_MS = 5000;

// Where the line goes and how it is shown.
struct ProgressDisplay {
  std::FILE* stream = nullptr;
  bool terminal = false;  // redrawn in place; else one line every LOG_LINE_MS
  unsigned columns = 80;  // of the terminal, when its width cannot be read
  // Standard output goes where the line goes: the same terminal, or the same
  // file or pipe.
  bool shares_stdout = false;
};

// Standard error as the process has it: a terminal (a console on Windows)
// or not, its width, and whether standard output is the same terminal, file
// or pipe.
ProgressDisplay standard_error_display();

class ProgressLine;
class ListenerPair;
class ScanObserver;
class RunObserver;

class RunProgress {
 public:
  // Listens to the run from now on, after any listener already there (the
  // trace), and times it from now on the clock. file_size: the XSVF file's
  // size in bytes, when it has one (a regular file); without it the line
  // says how much was read, without a share or an estimate.
  RunProgress(const ProgressDisplay& display, ProgressClock clock, std::optional<uint64_t> file_size);
  // Stops listening, the listener that was there before listening alone
  // again, and ends a line still drawn.
  ~RunProgress();
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // The verdict line follows on standard output: a line drawn on the
  // terminal is ended first, by the verdict line's own leading newline when
  // standard output is that terminal.
  void verdict_follows();

 private:
  std::unique_ptr<ProgressLine> line_;
  // The listeners before this one, listening alone again afterwards.
  ScanObserver* before_scan_;
  RunObserver* before_run_;
  // Both, when there were any before.
  std::unique_ptr<ListenerPair> pair_;
};
