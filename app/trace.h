// The trace of a run and the explanation of how it ended, made from the
// reports of the interpreter and the JTAG engine (xsvf/observer.h,
// jtag/observer.h) and from link_fail: from what the run did, never from a
// second reading of the file.
//
// The trace has one line per opcode byte read: its ordinal, its byte offset,
// the mnemonic and the lengths involved, then the TAP state record after it
// and its result by name. Under it, indented, every scan attempt (TDI sent,
// TDO captured, expected and mask, and whether they agreed), every piece of a
// joined shift as it is checked, every run-test wait and every refused state
// move. An "end:" line says how the run ended; when that is not RESULT_OK, or
// a transfer failed, the explanation follows.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "jtag/jtag_types.h"

class RunRecorder;

class RunTrace {
 public:
  // Listens to the run from now on. trace: the file the trace is written to,
  // or nullptr for none, and trace_path its name; it is closed at the run's
  // end (finish, adapter_not_opened, link_fail), and then, when any of its
  // lines could not be written, one line on standard error names the file
  // and the first reason. explain: the explanation also goes to standard
  // error, after the verdict line, or after link_fail's message when a
  // transfer fails.
  RunTrace(std::FILE* trace, std::string trace_path, bool explain);
  ~RunTrace();
  RunTrace(const RunTrace&) = delete;
  RunTrace& operator=(const RunTrace&) = delete;

  // The adapter could not be opened: the run never started.
  void adapter_not_opened();

  // The run is over with result and its verdict has been printed: writes the
  // end of the trace and, for any result but RESULT_OK, the explanation.
  void finish(RunResult result);

 private:
  std::unique_ptr<RunRecorder> recorder_;
};

// The heading of the explanation of a run that ended in Error, and of one
// that a failed transfer ended without a verdict.
constexpr char EXPLAIN_ERROR_HEADING[] = "Why the run ended in Error:";
constexpr char EXPLAIN_LINK_FAIL_HEADING[] = "Why the run ended without a verdict:";
