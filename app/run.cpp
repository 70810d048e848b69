#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/run_files.h"
#include "app/trace.h"
#include "link/adapter.h"
#include "link/interrupt.h"
#include "link/link.h"
#include "xsvf/interpreter.h"
#include "xsvf/text_probe.h"

namespace {

XsvfFileOpener xsvf_file_opener = nullptr;

constexpr char TRACE_UNWRITABLE[] = "Cannot write the trace to %s: %s\n";
constexpr char TEXT_NOT_XSVF[] = "%s holds text, not XSVF: an SVF file must be converted to XSVF first.\n";

}  // namespace

void set_xsvf_file_opener(XsvfFileOpener opener) { xsvf_file_opener = opener; }

RunReporting reporting_from_environment() {
  RunReporting reporting;
  if (const char* path = std::getenv(TRACE_VARIABLE)) reporting.trace_path = path;
  return reporting;
}

int run_selvor(int argc, const char* const* argv) {
  return run_selvor(argc, argv, reporting_from_environment());
}

int run_selvor(int argc, const char* const* argv, const RunReporting& reporting) {
  if (argc != 2) {
    print_error("Usage: selvor <file.xsfv>");
    return 3;
  }
  // A closed standard output drops the dots and the verdict line; the run
  // goes on to its end and leaves the pins as it would.
  ignore_closed_output();
  const RunFileScope run_files;
  const char* path = argv[1];
  std::FILE* file = xsvf_file_opener != nullptr ? xsvf_file_opener(path) : open_xsvf_file(path);
  if (file == nullptr) {
    print_error("%s: %s\n", path, std::strerror(errno));
    return 3;
  }
  // An output opened before the run (selvor-sim's wire log and report) that
  // is this file refuses the run here.
  if (!add_run_input(file, XSVF_FILE_ROLE, path)) {
    std::fclose(file);
    return 3;
  }
  // The trace file is decided here, after the usage and the XSVF file, whose
  // messages stay the first a user sees and which leave an earlier trace in
  // place, and before the adapter is touched. It is truncated only once
  // every output of the run is open and none is the same file as another
  // or as the XSVF file.
  std::unique_ptr<RunTrace> trace;
  if (!reporting.trace_path.empty() || reporting.explain) {
    std::FILE* trace_file = nullptr;
    if (!reporting.trace_path.empty()) {
      const std::string& trace_path = reporting.trace_path;
      bool clashed = false;
      trace_file =
          open_run_output(trace_path, "the trace", "Cannot write the trace to " + trace_path, &clashed);
      if (trace_file == nullptr) {
        if (!clashed) print_error(TRACE_UNWRITABLE, trace_path.c_str(), std::strerror(errno));
        std::fclose(file);
        return 3;
      }
    }
    trace = std::make_unique<RunTrace>(trace_file, reporting.trace_path, reporting.explain);
  }
  open_layer_outputs();
  if (!truncate_run_outputs()) {
    trace.reset();
    std::fclose(file);
    return 3;
  }
  if (adapter_open() != 0) {
    if (trace) trace->adapter_not_opened();
    std::fclose(file);
    return 3;
  }
  // adapter_open has installed the interruption handlers.
  UnknownOpcodeStop unknown;
  const RunResult result = run_xsvf(file, &unknown);
  // A run that ended at the first byte after the blanks may have been given
  // text: the bytes after that one, which the run never read, tell. They are
  // read only now, in sequence, and no more than it takes.
  if (result == RESULT_UNKNOWN_OPCODE && unknown.after_blanks_only && text_follows(unknown.opcode, file))
    print_error(TEXT_NOT_XSVF, path);
  // A run cut short by the interruption, as a read of the file that the
  // signal broke off, is no verdict.
  stop_if_interrupted();
  set_status_pins(result == RESULT_OK ? STATUS_PINS_SUCCESS : STATUS_PINS_FAILURE);
  std::printf("\n%s\n", result == RESULT_OK ? "Success" : "Error");
  if (trace) trace->finish(result);
  adapter_release();
  remove_interrupt_handlers();
  std::fclose(file);
  return 0;
}
